"""Writes the small SQLite files that the intake tests read.

Usage: make_fixtures.py OUTPUT_DIR

Each file shows one case: the Chrome tables with rows whose order the sort
must decide, a missing table, values a row cannot carry, an endless view.
"""
import os
import sqlite3
import sys

URLS_TABLE = """
CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,
  visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,
  last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);
"""
VISITS_TABLE = """
CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL, visit_time INTEGER NOT NULL,
  from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL, segment_id INTEGER,
  visit_duration INTEGER DEFAULT 0 NOT NULL);
"""
CHROME_TABLES = URLS_TABLE + VISITS_TABLE
SEARCH_TABLE = """
CREATE TABLE keyword_search_terms(keyword_id INTEGER NOT NULL, url_id INTEGER NOT NULL,
  term LONGVARCHAR NOT NULL, normalized_term LONGVARCHAR NOT NULL);
"""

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


def main(directory):
    os.makedirs(directory, exist_ok=True)
    create(directory, "chrome.History", CHROME_TABLES + SEARCH_TABLE, chrome_rows())
    create(directory, "no_visits.History", CHROME_TABLES + SEARCH_TABLE, chrome_rows(visits=[]))
    create(directory, "no_search_terms.History", CHROME_TABLES, chrome_rows(terms=None))

    # Many search terms on few pages, inserted in term order: a sort that is
    # not stable would mix the terms of one page.
    create(directory, "many_search_terms.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows(terms=[(i * 7 % 5 + 1, f"{i:03d}") for i in range(200)]))

    # A text that is not UTF-8, and a blob, each in a page title.
    create(directory, "bad_utf8.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows() + [("UPDATE urls SET title = CAST(X'C328' AS TEXT) WHERE id = ?", [(1,)])])
    create(directory, "blob.History", CHROME_TABLES + SEARCH_TABLE,
           chrome_rows() + [("UPDATE urls SET title = X'0001' WHERE id = ?", [(1,)])])

    # Columns without type affinity keep every kind of value as given. Eight
    # pages share id 1, so the url field alone decides their order.
    create(directory, "mixed_kinds.History", """
        CREATE TABLE urls(id, url, title, last_visit_time, visit_count);
        CREATE TABLE visits(id INTEGER PRIMARY KEY, url, visit_time, from_visit, transition, visit_duration);
        CREATE TABLE keyword_search_terms(url_id, term);
        INSERT INTO urls VALUES (1, 'é', 't', 0, 0), (1, 9007199254740993, 't', 0, 0), (1, 'a', 't', 0, 0),
          (1, NULL, 't', 0, 0), (1, 3, 't', 0, 0), (1, 9007199254740992.0, 't', 0, 0), (1, 'B', 't', 0, 0),
          (1, 2.5, 't', 0, 0);
        INSERT INTO visits(url, visit_time, from_visit, transition, visit_duration) VALUES (1, 1, 0, 0, 1.5);
        INSERT INTO keyword_search_terms VALUES ('x', 't1'), (NULL, 't2'), (2, 't3'), (1.5, 't4'), (NULL, 't5');
    """)

    # A urls view that counts for ever and yields nothing.
    create(directory, "endless_view.History", VISITS_TABLE + """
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
