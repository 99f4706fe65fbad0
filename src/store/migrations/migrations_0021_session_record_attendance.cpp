/*
 * Adds attendance, notes and makeup_of to session records, then fills attendance from the absences
 * already stored: '[]' gives 'NONE' and '["a"]' gives 'ABSENCES'. Rows inserted later without a
 * value get ''.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0021_session_record_attendance() {
  return R"sql(
ALTER TABLE session_records ADD COLUMN attendance TEXT NOT NULL DEFAULT ''
  CHECK (attendance IN ('', 'NONE', 'ABSENCES', 'NO_QUORUM'));
ALTER TABLE session_records ADD COLUMN notes TEXT NOT NULL DEFAULT ''
  CHECK (length(notes) <= 2000);
ALTER TABLE session_records ADD COLUMN makeup_of TEXT NOT NULL DEFAULT ''
  CHECK (makeup_of = '' OR date(makeup_of, '+0 days') IS makeup_of);
UPDATE session_records
  SET attendance = CASE WHEN json_array_length(absences) = 0 THEN 'NONE' ELSE 'ABSENCES' END;
)sql";
}

}  // namespace norvo::db::migrations
