/*
 * Stores cities, their holidays by year, and the version and hash of each catalog part that was
 * fetched.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// GLOB matches the whole text, so part accepts 'cidades' or '2025' but not '20255'. A city has one
// holiday row per date. The second holidays index starts with ibge because the primary key starts
// with year.
std::string m0015_municipal_holidays() {
  return R"sql(
CREATE TABLE municipal_cities (
  ibge INTEGER PRIMARY KEY CHECK (ibge BETWEEN 1000000 AND 9999999),
  name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 120),
  uf TEXT NOT NULL CHECK (length(uf) = 2),
  folded TEXT NOT NULL
);
CREATE INDEX idx_municipal_cities_uf ON municipal_cities(uf, folded);

CREATE TABLE municipal_catalog (
  part TEXT NOT NULL PRIMARY KEY CHECK (part = 'cidades' OR part GLOB '[0-9][0-9][0-9][0-9]'),
  catalog_version TEXT NOT NULL,
  content_sha256 TEXT NOT NULL CHECK (length(content_sha256) = 64),
  fetched_at TEXT NOT NULL
);

CREATE TABLE municipal_holidays (
  year INTEGER NOT NULL,
  ibge INTEGER NOT NULL,
  holiday_date TEXT NOT NULL,
  name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 120),
  origin TEXT NOT NULL CHECK (origin IN ('dados', 'projecao')),
  PRIMARY KEY (year, ibge, holiday_date)
);
CREATE INDEX idx_municipal_holidays_city ON municipal_holidays(ibge, year);
)sql";
}

}  // namespace norvo::db::migrations
