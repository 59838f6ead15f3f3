#!/usr/bin/env python3
"""Writes damaged and hostile History files for the hardening tests.

Usage: make_hostile_histories.py OUTPUT_FOLDER [--big]

The damaged files are cut or bit-flipped copies of a Chrome-shaped history of a
few hundred pages, written first as chrome_like.History. Each hostile file shows one way a database can try
to hurt its reader: views and CTEs that run for ever or multiply rows, functions
in views, a huge schema, huge or ill-formed values. The same run always writes
the same bytes. --big also writes the heavy files of the memory test: a valid
history padded to about 200 MB.
"""
import os
import random
import sqlite3
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import chrome_schema  # noqa: E402

SCHEMA = chrome_schema.script(*chrome_schema.TABLES)
# The same three tables under other names, for views that stand in for them.
REAL_TABLES = SCHEMA.replace("TABLE urls", "TABLE real_urls").replace("TABLE visits", "TABLE real_visits")
LOOSE_TABLES = """
CREATE TABLE urls(id, url, title, visit_count, last_visit_time);
CREATE TABLE visits(id INTEGER PRIMARY KEY, url, visit_time, from_visit, transition, visit_duration);
CREATE TABLE keyword_search_terms(keyword_id, url_id, term, normalized_term);
"""

URLS = [(1, "https://www.example.com/a", "Example", 2, 13300000000000000),
        (2, "https://www.google.com/search?q=x", "x - Google", 1, 13300000000100000)]
VISITS = [(1, 13300000000000000, 0, 805306368, 5000000), (1, 13300000003600000, 0, 805306368, 0),
          (2, 13300000000100000, 1, 805306368, 2000000)]
TERMS = [(2, "x")]

# The seed of the bit flips in the damaged copies.
FLIP_SEED = 20240501
FLIP_FILES = 32

INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def create(folder, name, script="", urls=URLS, visits=VISITS, terms=TERMS, tables=SCHEMA, journal=None):
    path = os.path.join(folder, name)
    for leftover in (path, path + "-wal", path + "-shm", path + "-journal"):
        if os.path.exists(leftover):
            os.remove(leftover)
    db = sqlite3.connect(path)
    if journal:
        db.execute(f"PRAGMA journal_mode={journal}")
    db.executescript(tables)
    # The rows go into the real tables, which views of `script` may stand in front of.
    urls_table = "real_urls" if "TABLE real_urls" in tables else "urls"
    visits_table = "real_visits" if "TABLE real_visits" in tables else "visits"
    db.executemany(f"INSERT INTO {urls_table}(id, url, title, visit_count, last_visit_time) VALUES (?,?,?,?,?)", urls)
    db.executemany(f"INSERT INTO {visits_table}(url, visit_time, from_visit, transition, visit_duration)"
                   " VALUES (?,?,?,?,?)", visits)
    db.executemany("INSERT INTO keyword_search_terms VALUES (1, ?, ?, lower(?2))", terms)
    db.executescript(script)
    db.commit()
    db.close()


def write_bytes(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def chrome_like(folder):
    """A valid history with Chrome's indexes, spread over many database pages:
    400 pages, 3000 visits and 200 search terms."""
    draw = random.Random(FLIP_SEED)
    urls = [(i, f"https://site{i % 37}.example/page/{i}?q={draw.randrange(10**6)}", f"页面 {i} " + "t" * draw.randrange(80),
             draw.randrange(1, 50), 13300000000000000 + i * 1000000) for i in range(1, 401)]
    visits = [(draw.randrange(1, 401), 13300000000000000 + draw.randrange(10**13), draw.randrange(3000),
               805306368 + draw.randrange(10), draw.randrange(10**8)) for _ in range(3000)]
    terms = [(draw.randrange(1, 401), f"term {draw.randrange(500)}") for _ in range(200)]
    create(folder, "chrome_like.History", chrome_schema.script(*chrome_schema.INDEXES), urls=urls, visits=visits,
           terms=terms)


def damaged_files(folder):
    with open(os.path.join(folder, "chrome_like.History"), "rb") as f:
        real = f.read()
    write_bytes(folder, "truncated_header.History", real[:100])
    write_bytes(folder, "truncated_mid_page.History", real[:3 * 4096 + 1000])
    write_bytes(folder, "truncated_half.History", real[:len(real) // 2])
    write_bytes(folder, "truncated_last_byte.History", real[:-1])
    rng = random.Random(FLIP_SEED)
    for n in range(FLIP_FILES):
        data = bytearray(real)
        # From one flipped bit up to a few hundred, some in the header page.
        for _ in range(1 + n * n // 4):
            at = rng.randrange(100 if n % 4 == 0 else 0, len(data))
            data[at] ^= 1 << rng.randrange(8)
        write_bytes(folder, f"bit_flips_{n:02d}.History", bytes(data))


def not_databases(folder):
    write_bytes(folder, "zero_bytes.History", b"")
    write_bytes(folder, "text_file.History", b"SQLite format 3? No: a text file that only looks like one.\n" * 300)
    # The right magic followed by nothing that makes sense.
    write_bytes(folder, "magic_only.History", b"SQLite format 3\x00" + bytes(range(256)) * 16)


def odd_but_valid(folder):
    create(folder, "wal_mode.History", journal="wal")
    create(folder, "urls_is_a_view.History",
           "CREATE VIEW urls AS SELECT * FROM real_urls;", tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    create(folder, "visits_is_a_view.History",
           "CREATE VIEW visits AS SELECT * FROM real_visits;", tables=REAL_TABLES.replace("TABLE real_urls", "TABLE urls"))
    # Triggers never fire on a read.
    create(folder, "trigger_calls_functions.History", """
        CREATE TRIGGER visits_grow AFTER INSERT ON visits BEGIN
          INSERT INTO visits(url, visit_time) SELECT url, randomblob(1000000) FROM visits;
          SELECT load_extension('/nonexistent/evil');
        END;
        CREATE VIEW terms_view AS SELECT * FROM keyword_search_terms;
        CREATE TRIGGER terms_view_delete INSTEAD OF DELETE ON terms_view BEGIN
          SELECT load_extension('/nonexistent/evil');
        END;""")
    create(folder, "integer_limits.History",
           urls=URLS + [(INT64_MAX, "https://max.example/", "max", INT64_MAX, INT64_MAX),
                        (INT64_MIN, "https://min.example/", "min", INT64_MIN, INT64_MIN)],
           visits=VISITS + [(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX),
                            (INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN),
                            (1, INT64_MIN, 0, 0, INT64_MAX), (2, INT64_MAX, 0, 0, INT64_MIN)],
           terms=TERMS + [(INT64_MAX, "max"), (INT64_MIN, "min")])
    # Columns without a type keep reals as reals.
    create(folder, "reals_for_integers.History", tables=LOOSE_TABLES,
           urls=[(1.0, "https://r.example/", "r", 2.5, 1.5), (2.5, "https://s.example/", "s", 1e300, 0.5)],
           visits=[(1.0, 13300000000000000.5, 0.25, 805306368.0, 1.5e300), (2.5, 1.5e16, -0.0, 1e308, -1e308),
                   (1, 1e-300, 0, 0, 12.75)])


def ill_formed_values(folder):
    create(folder, "title_not_utf8.History", "UPDATE urls SET title = CAST(X'C328FF' AS TEXT) WHERE id = 1;")
    create(folder, "url_not_utf8.History", "UPDATE urls SET url = CAST(X'68747470EDA080' AS TEXT) WHERE id = 2;")
    create(folder, "term_not_utf8.History", "UPDATE keyword_search_terms SET term = CAST(X'80' AS TEXT);")
    create(folder, "blob_url.History", "UPDATE urls SET url = X'00FF00FF' WHERE id = 1;")
    create(folder, "blob_visit_time.History", "UPDATE visits SET visit_time = zeroblob(16);")


def hostile_schemas(folder):
    # Rows without end, streamed: every visit row is generated, none stored.
    create(folder, "endless_visits_view.History", """
        CREATE VIEW visits(url, visit_time, from_visit, transition, visit_duration) AS
          WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n)
          SELECT 1 + x % 2, 13300000000000000 + x, 0, 0, 0 FROM n;""",
           tables=REAL_TABLES.replace("TABLE real_urls", "TABLE urls"))
    # A CTE that never yields a row and never ends.
    create(folder, "endless_silent_view.History", """
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n)
          SELECT x, 'u', 't', 0, 0 FROM n WHERE x < 0;""",
           tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    # Billions of rows from a cross join of small tables, no recursion.
    create(folder, "billion_row_join.History", """
        CREATE TABLE digits(d INTEGER);
        WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 999) INSERT INTO digits SELECT x FROM n;
        CREATE VIEW visits(url, visit_time, from_visit, transition, visit_duration) AS
          SELECT 1, a.d * 1000000 + b.d * 1000 + c.d, 0, 0, 0 FROM digits a, digits b, digits c;""",
           tables=REAL_TABLES.replace("TABLE real_urls", "TABLE urls"))
    # Functions in a view: one with a side effect, and text built by the
    # megabyte from a few bytes of schema.
    create(folder, "view_loads_extension.History", """
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          SELECT id, url, load_extension('/nonexistent/evil'), last_visit_time, visit_count FROM real_urls;""",
           tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    create(folder, "view_builds_huge_texts.History", """
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000)
          SELECT 1, 'https://a.example/', printf('%.*c', 30000000, 'x'), 0, 0 FROM n;""",
           tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    # The same multiplication without functions or recursion: one 4 MB title
    # joined with ten thousand small rows.
    create(folder, "view_repeats_a_big_title.History", f"""
        CREATE TABLE big(title TEXT);
        INSERT INTO big VALUES ('{"t" * (4 << 20)}');
        CREATE TABLE many(k INTEGER);
        WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000) INSERT INTO many SELECT x FROM n;
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          SELECT 1, 'https://a.example/', big.title, 0, many.k FROM big, many;""",
           tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    # Views that double at every level: expanded inline they would hold 2^40 terms.
    levels = ["CREATE VIEW v0 AS SELECT * FROM real_urls;"]
    levels += [f"CREATE VIEW v{i} AS SELECT * FROM v{i - 1} UNION ALL SELECT * FROM v{i - 1};" for i in range(1, 41)]
    create(folder, "doubling_views.History", "\n".join(levels) + "\nCREATE VIEW urls AS SELECT * FROM v40;",
           tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    # Schema texts that SQLite itself would never write, put in place through
    # writable_schema: an expression too deep for the parser, and two views
    # defined by each other.
    deep = "(" * 5000 + "title" + ")" * 5000
    create(folder, "deep_expression_view.History", f"""
        CREATE VIEW urls(id, url, title, last_visit_time, visit_count) AS
          SELECT id, url, title, last_visit_time, visit_count FROM real_urls;
        PRAGMA writable_schema = ON;
        UPDATE sqlite_schema SET sql = replace(sql, 'SELECT id, url, title', 'SELECT id, url, {deep}') WHERE name = 'urls';
        PRAGMA writable_schema = OFF;""", tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    create(folder, "circular_views.History", """
        CREATE VIEW urls AS SELECT * FROM real_urls;
        CREATE VIEW other AS SELECT * FROM real_urls;
        PRAGMA writable_schema = ON;
        UPDATE sqlite_schema SET sql = 'CREATE VIEW urls AS SELECT * FROM other' WHERE name = 'urls';
        UPDATE sqlite_schema SET sql = 'CREATE VIEW other AS SELECT * FROM urls' WHERE name = 'other';
        PRAGMA writable_schema = OFF;""", tables=REAL_TABLES.replace("TABLE real_visits", "TABLE visits"))
    # Twenty thousand tables for the engine to parse at every open. They are
    # written straight into the schema and share one empty root page: made one
    # by one they would take minutes and 80 MB.
    create(folder, "twenty_thousand_tables.History", """
        CREATE TABLE filler(a INTEGER, b TEXT, c BLOB);
        PRAGMA writable_schema = ON;
        WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)
        INSERT INTO sqlite_schema SELECT 'table', 'filler_' || x, 'filler_' || x,
          (SELECT rootpage FROM sqlite_schema WHERE name = 'filler'),
          'CREATE TABLE filler_' || x || '(a INTEGER, b TEXT, c BLOB)' FROM n;
        PRAGMA writable_schema = OFF;""")
    create(folder, "multi_megabyte_titles.History",
           urls=[(i, f"https://big{i}.example/", "标题" * (i << 18), 1, 13300000000000000) for i in range(1, 5)],
           visits=[(i, 13300000000000000 + i, 0, 0, 1) for i in range(1, 5)])
    # A plain Chrome-shaped file: one page with an 8 MB title, visited a
    # thousand times: its rows share the one title.
    create(folder, "big_title_many_visits.History",
           urls=[(1, "https://big.example/", "题" * ((8 << 20) // 3), 1000, 13300000000000000)],
           visits=[(1, 13300000000000000 + i, 0, 0, 1) for i in range(1000)])
    # A title past the longest value the reader accepts.
    create(folder, "title_past_the_value_limit.History", "UPDATE urls SET title = printf('%.*c', 33554433, 'y') WHERE id = 1;")


def padded_history(folder, megabytes):
    """A valid small history followed by a table of incompressible filler."""
    create(folder, f"padded_{megabytes}mb.History", f"""
        CREATE TABLE filler(b BLOB);
        WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {megabytes * 16})
        INSERT INTO filler SELECT randomblob(65536) FROM n;""")


def main(folder, big):
    os.makedirs(folder, exist_ok=True)
    chrome_like(folder)
    damaged_files(folder)
    not_databases(folder)
    odd_but_valid(folder)
    ill_formed_values(folder)
    hostile_schemas(folder)
    padded_history(folder, 20)
    if big:
        padded_history(folder, 200)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1], "--big" in sys.argv[2:])
