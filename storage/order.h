// An open order of a work area: the logical order of its table that go top,
// go bottom, skip and seek follow while the order is the controlling one.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/value.h"

namespace tornel::storage {

class Order {
 public:
  virtual ~Order() = default;

  virtual const std::string& name() const = 0;
  virtual const std::string& file_name() const = 0;

  // Positioning in key order; hidden records are the work area's concern.
  virtual void GoTop() = 0;
  virtual void GoBottom() = 0;
  virtual void Skip(int64_t n) = 0;
  // Positions on the first (last) key matching `key`; *found as seek reports
  // it before hidden records are passed over.
  virtual void Seek(const runtime::Value& key, bool soft, bool last, bool* found) = 0;
  // True when the current record's key matches `key` over the search length.
  virtual bool KeyMatches(const runtime::Value& key) = 0;

  // Builds the order again from every record of the table.
  virtual void Rebuild() = 0;
};

}  // namespace tornel::storage
