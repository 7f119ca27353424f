// Binary records: a view over the input read field by field, each read kind
// chosen by the input, and every value read written to a new record and
// read back unchanged.
//
// Input: one byte n, then n op bytes (op % 8: int32, uint32, int64, uint64,
// float, double, string, record_size of the rest), then the record.
#include <cstring>
#include <string>
#include <vector>

#include "base/pickle.h"
#include "fuzz_support.h"

namespace {

// A read value as bytes, so that floats compare bit for bit (NaNs too).
struct Field {
  int kind;
  std::string bytes;
};

template <typename T>
bool read_as(const base::Pickle& record, bool (base::Pickle::*read)(const char**, T*) const,
             const char** cursor, int kind, std::vector<Field>* fields) {
  T value{};
  if (!(record.*read)(cursor, &value)) return false;
  fields->push_back({kind, std::string(reinterpret_cast<const char*>(&value), sizeof value)});
  return true;
}

bool read_field(const base::Pickle& record, int kind, const char** cursor,
                std::vector<Field>* fields) {
  using base::Pickle;
  switch (kind) {
    case 0: return read_as<int32_t>(record, &Pickle::read_int32, cursor, kind, fields);
    case 1: return read_as<uint32_t>(record, &Pickle::read_uint32, cursor, kind, fields);
    case 2: return read_as<int64_t>(record, &Pickle::read_int64, cursor, kind, fields);
    case 3: return read_as<uint64_t>(record, &Pickle::read_uint64, cursor, kind, fields);
    case 4: return read_as<float>(record, &Pickle::read_float, cursor, kind, fields);
    case 5: return read_as<double>(record, &Pickle::read_double, cursor, kind, fields);
    default: {
      std::string text;
      if (!record.read_string(cursor, &text)) return false;
      fields->push_back({kind, text});
      return true;
    }
  }
}

bool write_field(base::Pickle& record, const Field& field) {
  const char* b = field.bytes.data();
  auto as = [b](auto value) {
    std::memcpy(&value, b, sizeof value);
    return value;
  };
  switch (field.kind) {
    case 0: return record.write_int32(as(int32_t{}));
    case 1: return record.write_uint32(as(uint32_t{}));
    case 2: return record.write_int64(as(int64_t{}));
    case 3: return record.write_uint64(as(uint64_t{}));
    case 4: return record.write_float(as(float{}));
    case 5: return record.write_double(as(double{}));
    default: return record.write_string(field.bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t ops = std::min<size_t>(data[0], size - 1);
  const uint8_t* op = data + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1 + ops);
  const int length = static_cast<int>(size - 1 - ops);

  const base::Pickle view(bytes, length);
  std::vector<Field> fields;
  const char* cursor = nullptr;
  for (size_t i = 0; i < ops; ++i) {
    const int kind = op[i] % 8;
    if (kind == 7) {
      base::Pickle::record_size(4 + op[i] / 8, bytes, static_cast<unsigned>(length));
      continue;
    }
    read_field(view, kind, &cursor, &fields);
  }

  base::Pickle copy;
  for (const Field& field : fields)
    if (!write_field(copy, field)) __builtin_trap();
  const base::Pickle reread(copy.data(), static_cast<int>(copy.size()));
  cursor = nullptr;
  for (const Field& field : fields) {
    std::vector<Field> back;
    if (!read_field(reread, field.kind, &cursor, &back) || back[0].bytes != field.bytes)
      __builtin_trap();
  }
  return 0;
}
