// Opens arbitrary bytes as the index file of a small table and walks them
// every way the engine can: top to bottom and back, seeks, key numbers, a
// check, and a key change that updates the order. Every error is defaulted,
// so a crash, a hang or a read out of bounds is a fault of the engine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/error.h"
#include "storage/workarea.h"

namespace {

using tornel::runtime::Value;
namespace rt = tornel::runtime;
namespace st = tornel::storage;

std::string Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/tornel-ntx-fuzz-XXXXXX";
    std::string d = mkdtemp(tmpl);
    st::Table::Create(d + "/t.dbf", {{"NAME", "C", 10, 0}, {"NUM", "N", 5, 0}});
    st::Workspace ws;
    ws.UseArea(true, "", d + "/t.dbf", "", false);
    for (int i = 0; i < 30; ++i) {
      ws.current()->table().Append();
      ws.current()->table().PutValue(0, Value::Character("K" + std::to_string(i % 17)));
      ws.current()->table().PutValue(1, Value::Numeric(i));
    }
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = Dir();
  std::string path = dir + "/f.ntx";
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  rt::ScopedErrorHandler handler([](rt::Error&) { return rt::ErrorAction::kDefault; });
  try {
    st::Workspace ws;
    if (!ws.UseArea(true, "", dir + "/t.dbf", "", false)) return 0;
    st::WorkArea* wa = ws.current();
    if (!wa->OrdListAdd(path)) return 0;
    int steps = 0;
    for (wa->GoTop(); !wa->table().Eof() && steps < 5000; wa->Skip(1)) ++steps;
    for (wa->GoBottom(); !wa->table().Bof() && !wa->table().Eof() && steps < 10000; wa->Skip(-1)) ++steps;
    wa->Seek(Value::Character("K1"), false, false);
    wa->Seek(Value::Character("K"), true, true);
    wa->controlling_order()->KeyCount();
    std::vector<std::string> faults;
    wa->controlling_order()->Check(&faults);
    wa->GoTo(3);
    wa->table().PutValue(0, Value::Character("ZZ"));
    wa->table().WritePending();
    ws.AbandonAll();  // keep the table as it was for the next input
  } catch (const rt::FatalError&) {
  }
  return 0;
}
