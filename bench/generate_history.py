#!/usr/bin/env python3
"""Writes a synthetic Chrome History file of a chosen size for the benchmarks.

Usage: generate_history.py OUT --visits N [--seed S]

The same size and seed always give the same file. The history spans one year:
about N/10 pages on about N/200 sites with power-law popularity, URLs of 40 to
200 characters with paths and queries, titles mixing Chinese and Latin text,
more visits in the evening than at night, stays mostly under ten minutes (many
of them zero), and one search result page per ~2% of the visits, on Google,
Bing, Baidu and a few other engines. Times are microseconds since 1601-01-01
UTC, as Chrome stores them; the daily rhythm follows the clock at UTC+8.
"""
import argparse
import datetime
import itertools
import os
import random
import sqlite3
import string
import sys
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "fixtures"))
import chrome_schema  # noqa: E402

LATIN_WORDS = """news home search video docs download weather map music shop forum blog tutorial help
account login settings profile release notes guide api reference python rust linux kernel cloud storage
photo travel recipe football market stock review price compare library issue pull request wiki
article story world sports science health style opinion games movie series book learn course""".split()

CJK_WORDS = """新闻 首页 搜索 视频 官方网站 登录 文档 下载 天气 地图 音乐 购物 论坛 博客 教程 帮助中心
设置 个人资料 发布 说明 指南 参考 云存储 照片 旅游 菜谱 足球 市场 股票 评测 价格 比较 图书馆 问题
百科 文章 故事 世界 体育 科学 健康 时尚 观点 游戏 电影 电视剧 小说 课程 学习 北京 上海 深圳 杭州""".split()

TLDS = [".com"] * 6 + [".cn"] * 3 + [".org", ".net", ".io", ".com.cn", ".co.jp", ".de"]

# Transition codes as Chrome writes them (core type plus qualifier bits):
# link, typed, auto bookmark, generated, form submit, reload, and redirects.
TRANSITIONS = [805306368, 805306369, 805306370, 805306373, 805306375, 805306376, 838860805, 2684354560,
               268435456]
TRANSITION_WEIGHTS = [50, 15, 3, 5, 5, 5, 4, 8, 5]

# Relative number of visits in each hour of the day, midnight first.
HOUR_WEIGHTS = [3, 1.5, 0.7, 0.3, 0.2, 0.2, 0.5, 1.5, 3, 5, 5.5, 5.5, 4.5, 4.5, 5, 5, 5, 5, 5.5, 7, 9, 10, 9, 6]

# Search engines: weight, keyword id, host, the results page before the term,
# the page's title around the term, and a parameter that makes each search's URL its own.
ENGINES = [
    (50, 2, "www.google.com", "https://www.google.com/search?q={q}&oq={q}&sourceid=chrome&ie=UTF-8",
     "{t} - Google 搜索", "&ei="),
    (15, 3, "www.bing.com", "https://www.bing.com/search?q={q}&form=QBLH&sp=-1", "{t} - 搜索", "&cvid="),
    (20, 4, "www.baidu.com", "https://www.baidu.com/s?ie=utf-8&wd={q}&rsv_spt=1", "{t}_百度搜索", "&rsv_pq="),
    (5, 5, "www.sogou.com", "https://www.sogou.com/web?query={q}&ie=utf8", "{t} - 搜狗搜索", "&sst0="),
    (4, 6, "www.so.com", "https://www.so.com/s?q={q}&src=srp", "{t}_360搜索", "&psid="),
    (3, 7, "search.yahoo.com", "https://search.yahoo.com/search?p={q}&fr=yfp-t", "{t} - Yahoo Search", "&ei="),
    (3, 8, "duckduckgo.com", "https://duckduckgo.com/?q={q}&ia=web", "{t} at DuckDuckGo", "&t="),
]

EPOCH_1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
# The year of visits ends at midnight of 2024-07-01, UTC+8.
HISTORY_END = datetime.datetime(2024, 7, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
MICROS_PER_HOUR = 3_600_000_000
DAYS = 365

TOKEN_CHARS = string.ascii_letters + string.digits


def zipf_cumulative(count, exponent):
    """Cumulative weights for drawing 0..count-1 with weight 1/(i+1)^exponent."""
    return list(itertools.accumulate(1 / (i + 1) ** exponent for i in range(count)))


def token(rng, length):
    return "".join(rng.choices(TOKEN_CHARS, k=length))


def make_hosts(rng, count):
    hosts = []
    seen = set()
    for i in range(count):
        name = rng.choice(LATIN_WORDS) + rng.choice(["", rng.choice(LATIN_WORDS), str(rng.randrange(100))])
        prefix = rng.choice(["www.", "www.", "", "m.", "news.", "docs.", "blog."])
        host = prefix + name + rng.choice(TLDS)
        if host in seen:
            host = f"{prefix}{name}{i}{rng.choice(TLDS)}"
        seen.add(host)
        hosts.append(host)
    return hosts


def make_url(rng, host):
    """A page address of 40 to 200 characters: host, path and often a query."""
    target = min(200, max(40, int(rng.lognormvariate(4.35, 0.45))))
    scheme = "https://" if rng.random() < 0.93 else "http://"
    segments = [rng.choice(LATIN_WORDS) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.6:
        segments.append(str(rng.randrange(10_000_000)))
    url = scheme + host + "/" + "/".join(segments)
    if rng.random() < 0.3:
        url += rng.choice([".html", ".htm", "/", ".php"])
    separator = "?"
    while len(url) < target:
        key = rng.choice(["id", "ref", "from", "page", "lang", "utm_source", "utm_medium", "spm", "sid", "q"])
        url += separator + key + "=" + token(rng, rng.randint(4, 24))
        separator = "&"
    return url[:target]


def make_title(rng, host):
    """Mostly Chinese words with some English, sometimes with the site's name."""
    if rng.random() < 0.03:
        return ""
    words = rng.randint(1, 6)
    parts = [rng.choice(CJK_WORDS) if rng.random() < 0.65 else rng.choice(LATIN_WORDS).capitalize()
             for _ in range(words)]
    title = "".join(parts) if rng.random() < 0.5 else " ".join(parts)
    if rng.random() < 0.5:
        title += rng.choice([" - ", " | ", "_"]) + host.split(".")[-2].capitalize()
    return title


def make_terms(rng, count):
    terms = []
    for _ in range(count):
        if rng.random() < 0.55:
            terms.append("".join(rng.choices(CJK_WORDS, k=rng.randint(1, 3))))
        else:
            terms.append(" ".join(rng.choices(LATIN_WORDS, k=rng.randint(1, 4))))
    return terms


def visit_durations(rng, count):
    """Microseconds: a third zero, most under ten minutes, a few long stays."""
    durations = []
    for _ in range(count):
        draw = rng.random()
        if draw < 0.3:
            durations.append(0)
        elif draw < 0.96:
            durations.append(min(600_000_000, int(rng.expovariate(1 / 90_000_000))))
        else:
            durations.append(rng.randrange(600_000_000, 3 * MICROS_PER_HOUR))
    return durations


def generate(path, visit_count, seed):
    rng = random.Random(seed)
    site_count = max(30, visit_count // 200)
    page_count = max(100, visit_count // 10)
    search_count = max(20, round(visit_count * 0.02)) if visit_count >= 40 else 0
    search_count = min(search_count, visit_count // 2)

    # Pages: every site has one; the rest go to sites by their popularity.
    hosts = make_hosts(rng, site_count)
    page_site = list(range(site_count)) + rng.choices(range(site_count), cum_weights=zipf_cumulative(site_count, 1.0),
                                                      k=max(0, page_count - site_count))
    page_urls = [make_url(rng, hosts[site]) for site in page_site]
    page_titles = [make_title(rng, hosts[site]) for site in page_site]

    # Search result pages: one per search, a term by popularity.
    vocabulary = make_terms(rng, max(50, search_count // 4))
    terms = rng.choices(vocabulary, cum_weights=zipf_cumulative(len(vocabulary), 1.0), k=search_count)
    engines = rng.choices(ENGINES, weights=[engine[0] for engine in ENGINES], k=search_count)
    search_urls, search_titles = [], []
    for term, (_, _, _, address, title, unique) in zip(terms, engines):
        search_urls.append(address.format(q=urllib.parse.quote_plus(term)) + unique + token(rng, 16))
        search_titles.append(title.format(t=term))

    # Visit times over the year, with the daily rhythm, in time order.
    start = (HISTORY_END - EPOCH_1601) // datetime.timedelta(microseconds=1) - DAYS * 24 * MICROS_PER_HOUR
    days = rng.choices(range(DAYS), k=visit_count)
    hours = rng.choices(range(24), weights=HOUR_WEIGHTS, k=visit_count)
    times = sorted(start + (day * 24 + hour) * MICROS_PER_HOUR + rng.randrange(MICROS_PER_HOUR)
                   for day, hour in zip(days, hours))

    # The page of each visit: search pages at random moments, each visited
    # once; the rest by popularity (a shuffled power law over the pages).
    keys = rng.choices(rng.sample(range(page_count), page_count),
                       cum_weights=zipf_cumulative(page_count, 0.95), k=visit_count)
    for position, search in zip(rng.sample(range(visit_count), search_count), range(search_count)):
        keys[position] = page_count + search

    # Page ids in order of first visit, as Chrome assigns them.
    page_id = {}
    for key in keys:
        if key not in page_id:
            page_id[key] = len(page_id) + 1
    url_ids = [page_id[key] for key in keys]
    visits_of = [0] * (len(page_id) + 1)
    last_visit = [0] * (len(page_id) + 1)
    for url_id, time in zip(url_ids, times):
        visits_of[url_id] += 1
        last_visit[url_id] = time

    def url_rows():
        for key, url_id in page_id.items():
            if key < page_count:
                url, title = page_urls[key], page_titles[key]
            else:
                url, title = search_urls[key - page_count], search_titles[key - page_count]
            typed = visits_of[url_id] // 7 if rng.random() < 0.2 else 0
            yield url_id, url, title, visits_of[url_id], typed, last_visit[url_id], 0

    transitions = rng.choices(TRANSITIONS, weights=TRANSITION_WEIGHTS, k=visit_count)
    durations = visit_durations(rng, visit_count)

    def visit_rows():
        for visit_id, url_id, time, transition, duration in zip(range(1, visit_count + 1), url_ids, times,
                                                                transitions, durations):
            from_visit = visit_id - rng.randint(1, 5) if transition == 805306368 and visit_id > 5 else 0
            yield visit_id, url_id, time, from_visit, transition, 0, duration, 0, 0

    def search_rows():
        for search, term, engine in zip(range(search_count), terms, engines):
            yield engine[1], page_id[page_count + search], term, term.lower()

    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    db.execute("BEGIN")
    for statement in (chrome_schema.META,) + chrome_schema.TABLES:
        db.execute(statement)
    db.executemany("INSERT INTO meta VALUES (?, ?)",
                   [("version", "51"), ("last_compatible_version", "16"), ("mmap_status", "-1")])
    db.executemany("INSERT INTO urls VALUES (?,?,?,?,?,?,?)", url_rows())
    db.executemany("INSERT INTO visits VALUES (?,?,?,?,?,?,?,?,?)", visit_rows())
    db.executemany("INSERT INTO keyword_search_terms VALUES (?,?,?,?)", search_rows())
    # The indexes come after the rows: building an index once is faster than
    # keeping it up to date row by row.
    for statement in chrome_schema.INDEXES:
        db.execute(statement)
    db.execute("COMMIT")
    db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--visits", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.visits < 0:
        parser.error("--visits must not be negative")
    generate(args.out, args.visits, args.seed)


if __name__ == "__main__":
    main()
