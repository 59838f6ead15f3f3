"""Writes the small SQLite files that the intake tests read.

Usage: make_fixtures.py OUTPUT_DIR

Each file shows one case: the Chrome tables with rows whose order the sort
must decide, a missing table, values a row cannot carry, an endless view.
"""
import os
import random
import sqlite3
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import chrome_schema  # noqa: E402

CHROME_TABLES = chrome_schema.script(chrome_schema.URLS, chrome_schema.VISITS)
SEARCH_TABLE = chrome_schema.script(chrome_schema.KEYWORD_SEARCH_TERMS)

# (id, url, title, visit_count, last_visit_time); page 2 has no title, page 3 no visit.
URLS = [
    (1, "https://a.example/", "A", 5, 13300000000000020),
    (2, "https://b.example/", None, 2, 13300000000000050),
    (3, "https://c.example/", "C", 0, 0),
]
# (url, visit_time, from_visit, transition, visit_duration), in an order the sort must undo.
VISITS = [
    (2, 50, 0, 1, 500),
    (1, 20, 5, 1, 7),
    (1, 20, 3, 9, 1),
    (1, 20, 3, 2, 9),
    (9, 5, 0, 0, 0),  # its page was deleted
    (1, 20, 3, 2, 4),
    (1, 10, 0, 0, 0),
    (2, 40, 0, 1, 400),
]
# (url_id, term): equal url_ids out of term order; url_id 9 matches no page.
SEARCH_TERMS = [(2, "zeta"), (1, "beta"), (9, "orphan"), (1, "alpha"), (2, "eta")]


def create(directory, name, script="", rows=()):
    path = os.path.join(directory, name)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(script)
    for statement, values in rows:
        db.executemany(statement, values)
    db.commit()
    db.close()


def chrome_rows(urls=URLS, visits=VISITS, terms=SEARCH_TERMS):
    rows = [
        ("INSERT INTO urls(id, url, title, visit_count, last_visit_time) VALUES (?, ?, ?, ?, ?)", urls),
        ("INSERT INTO visits(url, visit_time, from_visit, transition, segment_id, visit_duration)"
         " VALUES (?, ?, ?, ?, 0, ?)", visits),
    ]
    if terms is not None:
        rows.append(("INSERT INTO keyword_search_terms VALUES (2, ?, ?, lower(?2))", terms))
    return rows


# Tables without column types or keys: ids may repeat and hold any kind.
LOOSE_TABLES = """
CREATE TABLE urls(id, url, title, last_visit_time, visit_count);
CREATE TABLE visits(id INTEGER PRIMARY KEY, url, visit_time, from_visit, transition, visit_duration);
CREATE TABLE keyword_search_terms(url_id, term);
"""


def random_history(seed, make_id):
    """Rows for LOOSE_TABLES with every kind of tie: pages sharing an id with
    equal or differing texts, texts that differ late or are prefixes of
    others, null titles, and visits out of order with equal times."""
    rng = random.Random(seed)
    pieces = ["https://a.example/", "https://a.example/x", "é", "中文", "\"", "", "b"]

    def text():
        return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 3)))

    urls = []
    for number in range(1, 301):
        url, title = text(), rng.choice([None, text()])
        urls.append((make_id(number), url, title, rng.randint(0, 2), rng.randint(0, 2)))
        for _ in range(rng.choice([0, 0, 0, 1, 2])):  # more pages with the same id
            same = rng.random() < 0.5
            urls.append((make_id(number), url if same else text(), title if same else rng.choice([None, text()]),
                         rng.randint(0, 2), rng.randint(0, 2)))
    rng.shuffle(urls)
    visits = [(make_id(rng.randint(1, 310)), rng.randint(0, 20), rng.randint(0, 3), rng.randint(0, 2),
               rng.randint(0, 3)) for _ in range(3000)]
    terms = [(make_id(rng.randint(1, 310)), f"term {i}") for i in range(500)]
    return [
        ("INSERT INTO urls VALUES (?, ?, ?, ?, ?)", urls),
        ("INSERT INTO visits(url, visit_time, from_visit, transition, visit_duration) VALUES (?, ?, ?, ?, ?)", visits),
        ("INSERT INTO keyword_search_terms VALUES (?, ?)", terms),
    ]


def main(directory):
    os.makedirs(directory, exist_ok=True)
    create(directory, "chrome.History", CHROME_TABLES + SEARCH_TABLE, chrome_rows())
    create(directory, "no_visits.History", CHROME_TABLES + SEARCH_TABLE, chrome_rows(visits=[]))
    create(directory, "no_search_terms.History", CHROME_TABLES, chrome_rows(terms=None))

    # Many search terms on few pages, inserted in term order: a sort that is
    # not stable would mix the terms of one page.
    create(directory, "many_search_terms.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows(terms=[(i * 7 % 5 + 1, f"{i:03d}") for i in range(200)]))

    # A page that no visit reaches, whose title is not UTF-8: the visit list
    # never holds it, and reads.
    create(directory, "bad_utf8_unvisited.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows() + [("UPDATE urls SET title = CAST(X'C328' AS TEXT) WHERE id = ?", [(3,)])])

    # A text that is not UTF-8, and a blob, each in a page title.
    create(directory, "bad_utf8.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows() + [("UPDATE urls SET title = CAST(X'C328' AS TEXT) WHERE id = ?", [(1,)])])
    create(directory, "blob.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows() + [("UPDATE urls SET title = X'0001' WHERE id = ?", [(1,)])])

    # Columns without type affinity keep every kind of value as given. Eight
    # pages share id 1, so the url field alone decides their order. A page
    # and a visit without an id match nothing, not even each other.
    create(directory, "mixed_kinds.History", """
        CREATE TABLE urls(id, url, title, last_visit_time, visit_count);
        CREATE TABLE visits(id INTEGER PRIMARY KEY, url, visit_time, from_visit, transition, visit_duration);
        CREATE TABLE keyword_search_terms(url_id, term);
        INSERT INTO urls VALUES (1, 'é', 't', 0, 0), (1, 9007199254740993, 't', 0, 0), (1, 'a', 't', 0, 0),
          (1, NULL, 't', 0, 0), (1, 3, 't', 0, 0), (1, 9007199254740992.0, 't', 0, 0), (1, 'B', 't', 0, 0),
          (1, 2.5, 't', 0, 0), (NULL, 'no id', 't', 0, 0);
        INSERT INTO visits(url, visit_time, from_visit, transition, visit_duration) VALUES (1, 1, 0, 0, 1.5),
          (NULL, 2, 0, 0, 1.5);
        INSERT INTO keyword_search_terms VALUES ('x', 't1'), (NULL, 't2'), (2, 't3'), (1.5, 't4'), (NULL, 't5');
    """)

    # Random histories whose ids are dense, spread over the whole 64-bit
    # range, or of mixed kinds: each way of sorting the visit list meets them.
    create(directory, "random_dense_ids.History", LOOSE_TABLES, random_history(1, lambda n: n))
    draw = random.Random(2)
    spread = [-2**63, 2**63 - 1] + [draw.randrange(-2**63, 2**63) for _ in range(309)]
    create(directory, "random_spread_ids.History", LOOSE_TABLES, random_history(3, lambda n: spread[n - 1]))
    create(directory, "random_mixed_ids.History", LOOSE_TABLES,
           random_history(4, lambda n: [n, n + 0.5, str(n), f"id {n}"][n % 4]))

    # A page id that repeats with a title that is not UTF-8: the repeat must
    # be checked, not taken for the first page's texts.
    create(directory, "bad_utf8_repeat.History", LOOSE_TABLES + """
        INSERT INTO urls VALUES (1, 'https://a.example/', 'A', 0, 0);
        INSERT INTO urls VALUES (1, 'https://a.example/', CAST(X'41C328' AS TEXT), 0, 0);
        INSERT INTO visits(url, visit_time, from_visit, transition, visit_duration) VALUES (1, 1, 0, 0, 0);
        INSERT INTO keyword_search_terms VALUES (1, 'term');
    """)

    # A title that is not UTF-8 in the first and in the last of many visit
    # rows: the read stops, and fails, wherever the text is met.
    many_visits = [(1, time, 0, 1, 0) for time in range(20000)]
    bad_title = [("UPDATE urls SET title = CAST(X'C328' AS TEXT) WHERE id = ?", [(3,)])]
    create(directory, "bad_utf8_first_of_many.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows(visits=[(3, 0, 0, 1, 0)] + many_visits) + bad_title)
    create(directory, "bad_utf8_last_of_many.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows(visits=many_visits + [(3, 0, 0, 1, 0)]) + bad_title)

    # A urls view that counts for ever and yields nothing.
    create(directory, "endless_view.History", chrome_schema.script(chrome_schema.VISITS) + """
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n)
          SELECT x, 'u', 't', 0, 0 FROM n WHERE x < 0;
        INSERT INTO visits(url, visit_time) VALUES (1, 1);
    """)

    with open(os.path.join(directory, "not_a_database.History"), "wb") as f:
        f.write(b"This is a text file, not a database.\n" * 200)
    open(os.path.join(directory, "zero_bytes.History"), "wb").close()


if __name__ == "__main__":
    main(sys.argv[1])
