// The thirteen tables of the program: file, fields in order, and index files
// with their key expressions, in the order the database set-up creates them.
//
// Paths are relative to the working folder: tables in "Data/", index files
// in "Data/NTX/". Field names are written as the program names them
// ("TipPL"); the engine stores them in capitals.
//
// Every index is ascending, not unique, and built over the records not
// marked deleted; the first index of a table is its controlling order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/dbf.h"

namespace tornel::data {

constexpr char kDataDir[] = "Data";
constexpr char kNtxDir[] = "Data/NTX";
constexpr char kUndoDir[] = "Data/Undo";
constexpr char kPdfDir[] = "PDF";
constexpr char kDriver[] = "DbfNtx";
// The open name of the template table.
constexpr char kPrintReportAlias[] = "MC";

struct IndexDef {
  std::string file;  // "Data/NTX/Stanovi1.ntx"
  std::string key;   // key expression as stored in the file
};

struct TableDef {
  std::string name;  // "Stanovi": file name without folder and extension
  std::vector<storage::FieldSpec> fields;
  std::vector<IndexDef> indexes;

  std::string file() const { return std::string(kDataDir) + "/" + name + ".dbf"; }
};

// Every table, in creation order: Firma, Usluge, SkupStan, Stanovi, StanPV,
// Ugovori, UgovUsl, ZaduzMes, ZaduzIzn, ZaduzSta, ZaduzPoj, Uplate,
// PrintReport.
const std::vector<TableDef>& Tables();

// The table of that name (without regard to case), or nullptr.
const TableDef* FindTable(std::string_view name);

}  // namespace tornel::data
