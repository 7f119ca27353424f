// The device-model catalogue "gadget/gadget.db": what a machine reports
// about itself (processor brand, Android model and board, iOS or Mac model
// identifier) turned into a catalogue record.
//
// Every lookup answers a new model, or null when no row matches (no
// error). A statement that cannot be prepared or bound (a missing catalogue
// among them) logs two ERROR lines and throws std::runtime_error with the
// database's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gadget {

// One catalogue record of one of four kinds. Texts read from NULL columns
// are empty.
class Model {
 public:
  virtual ~Model();

  // The kind's name: "processor", "android", "ios" or "mac".
  virtual std::string kind() const = 0;

  // Every model of this kind whose family equals this one's, this model
  // included, in the order the catalogue gives them; rows that do not read
  // back as a model are left out. Empty when nothing matches.
  virtual std::vector<std::shared_ptr<Model>> find_by_family() const;

  // The kind's table in the catalogue.
  virtual std::string table_name() const = 0;

  int32_t id = 0;  // row id in the kind's table; 0 until filled
  std::string name;
  std::string description;
  std::string family;
};

// A processor ("processor", table "processors").
class CPUModel : public Model {
 public:
  std::string kind() const override;
  std::string table_name() const override;

  static std::shared_ptr<CPUModel> find_by_id(int32_t id);
  // The processor one of whose brand texts equals `brand` without its
  // leading and trailing blanks, tabs and line ends.
  static std::shared_ptr<CPUModel> find_by_brand(const std::string& brand);

  int32_t cores = 0;
  int32_t threads = 0;
  int32_t frequency = 0;  // as the catalogue stores it (megahertz)
  std::string codename;
  std::string package;
};

// An Android device ("android", table "android_devices").
class AndroidModel : public Model {
 public:
  std::string kind() const override;
  std::string table_name() const override;

  static std::shared_ptr<AndroidModel> find_by_id(int32_t id);
  // The device listed with this model and board; failing that, the one
  // listed with this model and an empty board (any board matches it).
  static std::shared_ptr<AndroidModel> find(const std::string& model,
                                            const std::string& motherboard);

  std::string processor_name;
};

// An iOS device ("ios", table "ios_devices").
class iOSModel : public Model {
 public:
  std::string kind() const override;
  std::string table_name() const override;

  static std::shared_ptr<iOSModel> find_by_id(int32_t id);
  // The device with this model identifier ("Lumo12,1").
  static std::shared_ptr<iOSModel> find(const std::string& model_id);

  std::string processor_name;
  int32_t processor_frequency = 0;
};

// A Mac ("mac", table "macs").
class MacModel : public Model {
 public:
  std::string kind() const override;
  std::string table_name() const override;

  static std::shared_ptr<MacModel> find_by_id(int32_t id);
  // The Mac with this model identifier whose processor lists `brand`,
  // compared without leading and trailing spaces (SQLite's trim: tabs and
  // line ends stay).
  static std::shared_ptr<MacModel> find(const std::string& model_id, const std::string& brand);
  // The Mac with this model identifier, whatever its processor.
  static std::shared_ptr<MacModel> find_by_model(const std::string& model_id);

  std::string processor_name;
};

// The find_by_id of the kind named exactly `kind` ("ios", "android",
// "processor", "mac"); null for any other text, without asking the
// catalogue.
std::shared_ptr<Model> make_model(const std::string& kind, int32_t id);

// The catalogue's handle, opened read-only through the "archive" layer on
// the first call; null when that open failed (logged once at ERROR). Later
// calls answer the same handle and never retry. Never closed. The first
// call must not race another.
sqlite3* gadget_database();

namespace detail {

// Closes the handle and forgets the attempt, so the next gadget_database()
// opens afresh. For tests; no lookup may be running.
void reset_gadget_database();

}  // namespace detail

}  // namespace gadget
