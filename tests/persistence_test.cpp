/*
 * Checks how a control's state is saved and restored, once through a host's property bag and once
 * as a sealed byte stream. The parameterised fixture builds a KR40 or a VS90 on a memory port, and
 * the recording fakes note the order of reads, writes and notifications, which is compared with
 * the two key lists. Distinct() and DefaultOf() supply expected values and Get() reads them back
 * by key. A bag load applies values as it goes and stops at the first failure, while a refused
 * stream must leave the control as it was. The resize rule is covered as well.
 */
#include "control/persistence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/automation_error.h"
#include "commands/kr40.h"
#include "slip/vs90.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_port.h"

namespace fiscal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ErrorOf;
using testing::FakeClock;
using testing::MemoryPort;

// ---------------------------------------------------------------------------------------
// The key orders, written out.

const std::vector<std::string> kKR40Keys = {
    "Resp_1",
    "Resp_2",
    "Resp_3",
    "Resp_4",
    "Resp_5",
    "Resp_6",
    "Resp_7",
    "Resp_8",
    "Resp_9",
    "Resp_10",
    "EstadoFiscal_0",
    "EstadoFiscal_1",
    "EstadoFiscal_2",
    "EstadoFiscal_3",
    "EstadoFiscal_4",
    "EstadoFiscal_5",
    "EstadoFiscal_6",
    "EstadoFiscal_7",
    "EstadoFiscal_8",
    "EstadoFiscal_11",
    "EstadoFiscal_12",
    "EstadoFiscal_13",
    "EstadoFiscal_14",
    "EstadoFiscal_15",
    "EstadoFiscal_10",
    "EstadoFiscal_9",
    "EstadoImpresora_0",
    "EstadoImpresora_1",
    "EstadoImpresora_2",
    "EstadoImpresora_3",
    "EstadoImpresora_4",
    "EstadoImpresora_5",
    "EstadoImpresora_6",
    "EstadoImpresora_7",
    "EstadoImpresora_8",
    "EstadoImpresora_9",
    "EstadoImpresora_10",
    "EstadoImpresora_11",
    "EstadoImpresora_12",
    "EstadoImpresora_14",
    "EstadoImpresora_13",
    "EstadoImpresora_15",
    "Resp_11",
    "Resp_12",
    "Resp_13",
    "Resp_14",
    "Resp_15",
    "NPuerto",
    "Resp",
};

// Positions matter as much as names here: NPuerto comes first, where KR40 has it next to last, and
// Resp_12 follows Resp_15. The totals exist in this class alone and close the list, which makes 51
// keys against 49.
const std::vector<std::string> kVS90Keys = {
    "NPuerto",
    "Resp",
    "EstadoFiscal_0",
    "EstadoFiscal_1",
    "EstadoFiscal_2",
    "EstadoFiscal_3",
    "EstadoFiscal_4",
    "EstadoFiscal_5",
    "EstadoFiscal_6",
    "EstadoFiscal_7",
    "EstadoFiscal_8",
    "EstadoFiscal_11",
    "EstadoFiscal_12",
    "EstadoFiscal_13",
    "EstadoFiscal_14",
    "EstadoFiscal_15",
    "EstadoFiscal_10",
    "EstadoFiscal_9",
    "EstadoImpresora_0",
    "EstadoImpresora_1",
    "EstadoImpresora_2",
    "EstadoImpresora_3",
    "EstadoImpresora_4",
    "EstadoImpresora_5",
    "EstadoImpresora_6",
    "EstadoImpresora_7",
    "EstadoImpresora_8",
    "EstadoImpresora_9",
    "EstadoImpresora_10",
    "EstadoImpresora_11",
    "EstadoImpresora_12",
    "EstadoImpresora_14",
    "EstadoImpresora_13",
    "EstadoImpresora_15",
    "Resp_1",
    "Resp_2",
    "Resp_3",
    "Resp_4",
    "Resp_5",
    "Resp_6",
    "Resp_7",
    "Resp_8",
    "Resp_9",
    "Resp_10",
    "Resp_11",
    "Resp_13",
    "Resp_14",
    "Resp_15",
    "Resp_12",
    "TotalBases",
    "TotalImpuestos",
};

// ---------------------------------------------------------------------------------------
// Fakes.

class RecordingContainer final : public Container {
 public:
  // Controls ask for this at the moment of a call, so a test can switch between run and design
  // mode on a control that already exists.
  bool user_mode = true;
  // Names pile up across all controls attached to the same container. Tests clear the list after
  // setup to see just the notifications of the step they check.
  std::vector<std::string> changed;
  bool UserMode() override { return user_mode; }
  void PropertyChanged(const char* name) override { changed.emplace_back(name); }
};

// A property bag that records every call. Like the hosts' bags, it may leave out a value
// that equals its default (omit_defaults).
class RecordingBag final : public PropertyBag {
 public:
  struct Written {
    std::string key;
    Value value;
    Value default_value;
  };
  std::map<std::string, Value> stored;
  // Holds each successful Write, including those omit_defaults keeps out of stored, so the order
  // of a save can be checked whatever the bag retains.
  std::vector<Written> writes;
  std::vector<std::string> reads;
  std::string fail_at;  // Read or Write of this key fails
  bool omit_defaults = false;
  // Runs inside Read before the value is handed back, so it sees the control as it was before this
  // key was applied.
  std::function<void(const std::string& key)> on_read;

  std::optional<Value> Read(const char* key) override {
    reads.emplace_back(key);
    if (on_read) on_read(key);
    if (fail_at == key) throw AutomationError(-2147467259, "bag", "read failed");
    const auto it = stored.find(key);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  }
  void Write(const char* key, const Value& value, const Value& default_value) override {
    // Thrown before the write is recorded, so written_keys() ends with the key before the failing
    // one.
    if (fail_at == key) throw AutomationError(-2147467259, "bag", "write failed");
    writes.push_back({key, value, default_value});
    if (omit_defaults && SameValue(value, default_value)) {
      // Erasing, not just skipping, keeps an earlier value of the key from surviving a later save
      // of its default.
      stored.erase(key);
    } else {
      stored[key] = value;
    }
  }

  std::vector<std::string> written_keys() const {
    std::vector<std::string> keys;
    for (const auto& w : writes) keys.push_back(w.key);
    return keys;
  }

 private:
  // Compares across numeric types, because the save passes a bool or int32 value with an int16
  // default: false must equal int16 0, and int32 -1 must equal int16 -1. Plain variant equality
  // would call them different. A text never equals a number.
  static bool SameValue(const Value& a, const Value& b) {
    const bool ta = std::holds_alternative<Text>(a);
    if (ta != std::holds_alternative<Text>(b)) return false;
    return ta ? std::get<Text>(a) == std::get<Text>(b) : ToDouble(a) == ToDouble(b);
  }
};

// Heights and widths go into one list, so their relative order shows as well as their values.
class RecordingFrame final : public Frame {
 public:
  std::vector<std::string> calls;
  void SetHeight(int twips) override { calls.push_back("height " + std::to_string(twips)); }
  void SetWidth(int twips) override { calls.push_back("width " + std::to_string(twips)); }
};

// ---------------------------------------------------------------------------------------
// Reading every persisted property of a control, by key, as the bag would hold it.

Value Get(Control& c, const std::string& key) {
  // Keys without an underscore have to be handled before the split below: for them rfind gives
  // npos, the number part becomes the whole key and stoi throws.
  if (key == "Resp") return c.Resp();
  if (key == "NPuerto") return c.NPuerto();
  // The cast is valid only for a VS90. That holds as long as the totals appear in kVS90Keys alone.
  if (key == "TotalBases") return static_cast<VS90&>(c).TotalBases();
  if (key == "TotalImpuestos") return static_cast<VS90&>(c).TotalImpuestos();
  // EstadoFiscal_11 splits at index 12 into the family EstadoFiscal and the number 11.
  const auto us = key.rfind('_');
  const int n = std::stoi(key.substr(us + 1));
  const std::string family = key.substr(0, us);
  if (family == "Resp") return c.Resp_(n);
  if (family == "EstadoFiscal") return c.EstadoFiscal(n);
  return c.EstadoImpresora(n);
}

// A value for each key that differs from its default and from every other key's.
Value Distinct(const std::string& key, size_t position) {
  // The integer widths matter: comparing two Values compares the held type first, so an int32 7
  // would not equal the int16 7 that Get() returns.
  if (key == "NPuerto") return int16_t{7};
  if (key == "TotalBases") return int32_t{350};
  if (key == "TotalImpuestos") return int32_t{-24};
  // Flags have just two values, so they follow the position: false where it divides by 3, true
  // elsewhere. In KR40, EstadoFiscal_0 at position 10 is true and EstadoFiscal_2 at 12 is false,
  // which is also its default.
  if (key.rfind("Estado", 0) == 0) return position % 3 != 0;
  return Text("v:" + key);
}

// Sets every persisted property of `c` (run mode) to Distinct().
void SetDistinct(Control& c, const std::vector<std::string>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    // The index is part of the value for flags, so a test must pass Distinct() the same position
    // in the same key list when it checks the result.
    const Value v = Distinct(key, i);
    if (key == "Resp") {
      c.SetResp(std::get<Text>(v));
    } else if (key == "NPuerto") {
      c.SetNPuerto(std::get<int16_t>(v));
    } else if (key == "TotalBases") {
      static_cast<VS90&>(c).SetTotalBases(std::get<int32_t>(v));
    } else if (key == "TotalImpuestos") {
      static_cast<VS90&>(c).SetTotalImpuestos(std::get<int32_t>(v));
    } else {
      const auto us = key.rfind('_');
      const int n = std::stoi(key.substr(us + 1));
      const std::string family = key.substr(0, us);
      if (family == "Resp") c.SetResp_(n, std::get<Text>(v));
      if (family == "EstadoFiscal") c.SetEstadoFiscal(n, std::get<bool>(v));
      if (family == "EstadoImpresora") c.SetEstadoImpresora(n, std::get<bool>(v));
    }
  }
}

// The value a property has after a load from an empty bag, in the property's own type. This
// differs from the default handed to the bag, which is int16 for the totals and the flags.
Value DefaultOf(const std::string& key) {
  if (key == "NPuerto") return int16_t{1};
  if (key == "TotalBases" || key == "TotalImpuestos") return int32_t{-1};
  if (key.rfind("Estado", 0) == 0) return false;
  return Text();
}

// ---------------------------------------------------------------------------------------

struct ClassCase {
  ControlClass cls;
  const std::vector<std::string>* keys;
};

// GoogleTest finds this by argument-dependent lookup and prints the class name for a parameter in
// place of its raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << (c.cls == ControlClass::KR40 ? "KR40" : "VS90");
}

// The clock and the container are shared by every control a test makes. As fixture members they
// outlive the controls, which are locals of the test body and hold a pointer to the container.
class PersistenceTest : public ::testing::TestWithParam<ClassCase> {
 protected:
  std::unique_ptr<Control> Make(Edition edition = Edition::Newer) {
    auto port = std::make_unique<MemoryPort>(clock_);
    // Taken before the move, since the control owns the port afterwards. It refers to the port of
    // the latest Make() call and must not be used once that control is gone.
    last_port_ = port.get();
    std::unique_ptr<Control> c;
    if (GetParam().cls == ControlClass::KR40) {
      c = std::make_unique<KR40>(edition, std::move(port), clock_);
    } else {
      c = std::make_unique<VS90>(edition, std::move(port), clock_);
    }
    c->AttachContainer(&container_);
    return c;
  }
  const std::vector<std::string>& keys() const { return *GetParam().keys; }
  // Gives the number of keys, one past the last position, when the key is not in this class's
  // list.
  size_t PositionOf(const std::string& key) const {
    return static_cast<size_t>(std::find(keys().begin(), keys().end(), key) - keys().begin());
  }

  FakeClock clock_;
  RecordingContainer container_;
  MemoryPort* last_port_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Classes, PersistenceTest,
                         ::testing::Values(ClassCase{ControlClass::KR40, &kKR40Keys},
                                           ClassCase{ControlClass::VS90, &kVS90Keys}),
                         [](const ::testing::TestParamInfo<ClassCase>& param_info) {
                           return param_info.param.cls == ControlClass::KR40 ? "KR40" : "VS90";
                         });

TEST_P(PersistenceTest, ANewInstanceSavesEveryKeyInOrderWithItsDefault) {
  auto c = Make();
  InitProperties(*c);
  RecordingBag bag;
  WriteProperties(*c, bag);

  ASSERT_THAT(bag.written_keys(), ElementsAreArray(keys()));
  // Guards the lists themselves: a key dropped from both the list and the code would still pass
  // the comparison above.
  EXPECT_EQ(bag.writes.size(), GetParam().cls == ControlClass::KR40 ? 49u : 51u);
  for (const auto& w : bag.writes) {
    SCOPED_TRACE(w.key);
    if (w.key == "NPuerto") {
      EXPECT_EQ(w.value, Value(int16_t{1}));
      EXPECT_EQ(w.default_value, Value(int16_t{1}));
    } else if (w.key == "TotalBases" || w.key == "TotalImpuestos") {
      EXPECT_EQ(w.value, Value(int32_t{-1}));
      // The default goes to the bag as an int16 although the value is an int32; the flags below do
      // the same with int16 0. A bag that leaves out defaults has to compare them as numbers.
      EXPECT_EQ(w.default_value, Value(int16_t{-1}));
    } else if (w.key.rfind("Estado", 0) == 0) {
      EXPECT_EQ(w.value, Value(false));
      EXPECT_EQ(w.default_value, Value(int16_t{0}));
    } else {
      EXPECT_EQ(w.value, Value(Text()));
      EXPECT_EQ(w.default_value, Value(Text()));
    }
  }
}

TEST_P(PersistenceTest, RoundTripsEveryValueThroughTheBag) {
  for (bool omit_defaults : {false, true}) {
    SCOPED_TRACE(omit_defaults ? "bag leaves out defaults" : "bag keeps every value");
    auto saved = Make();
    InitProperties(*saved);
    SetDistinct(*saved, keys());
    RecordingBag bag;
    // With this set, flags that Distinct() leaves false never reach the bag. The load then has to
    // supply their default and still notify the container in the position of their key.
    bag.omit_defaults = omit_defaults;
    WriteProperties(*saved, bag);

    auto loaded = Make();
    // Saved and loaded share the container, which already holds the names from initialising and
    // filling the first control.
    container_.changed.clear();
    ReadProperties(*loaded, bag);
    EXPECT_THAT(bag.reads, ElementsAreArray(keys()));
    for (size_t i = 0; i < keys().size(); ++i) {
      EXPECT_EQ(Get(*loaded, keys()[i]), Distinct(keys()[i], i)) << keys()[i];
    }
    // Every stored key tells the container, in the order of the keys.
    EXPECT_THAT(container_.changed, ElementsAreArray(keys()));
  }
}

TEST_P(PersistenceTest, AnEmptyBagLoadsTheDefaults) {
  auto c = Make();
  // Starting from other values shows that a missing key resets its property. On a fresh control, a
  // load that skipped it would look the same.
  SetDistinct(*c, keys());
  RecordingBag empty;
  ReadProperties(*c, empty);
  for (const auto& key : keys()) EXPECT_EQ(Get(*c, key), DefaultOf(key)) << key;
}

TEST_P(PersistenceTest, MissingKeysTakeTheirDefaults) {
  auto c = Make();
  SetDistinct(*c, keys());
  RecordingBag bag;
  bag.stored["Resp_3"] = Text("tres");
  bag.stored["EstadoFiscal_9"] = true;
  bag.stored["NPuerto"] = int16_t{4};
  ReadProperties(*c, bag);
  for (const auto& key : keys()) {
    if (key == "Resp_3") {
      EXPECT_EQ(c->Resp_(3), "tres");
    } else if (key == "EstadoFiscal_9") {
      EXPECT_TRUE(c->EstadoFiscal(9));
    } else if (key == "NPuerto") {
      EXPECT_EQ(c->NPuerto(), 4);
    } else {
      EXPECT_EQ(Get(*c, key), DefaultOf(key)) << key;
    }
  }
}

TEST_P(PersistenceTest, FlagsLoadByTheCoercionRules) {
  struct Case {
    Value stored;
    bool expected;
  };
  // Any number but zero is true, and 0.25 shows that it is not rounded to an integer first. Text
  // may be a word or a number, so "-1" is true and "0" is false.
  const Case cases[] = {
      {int16_t{-1}, true},    {int16_t{1}, true}, {int16_t{0}, false}, {int32_t{2}, true},
      {true, true},           {false, false},     {0.25, true},        {Text("True"), true},
      {Text("false"), false}, {Text("-1"), true}, {Text("0"), false},
  };
  for (const auto& c : cases) {
    auto control = Make();
    RecordingBag bag;
    bag.stored["EstadoImpresora_13"] = c.stored;
    ReadProperties(*control, bag);
    EXPECT_EQ(control->EstadoImpresora(13), c.expected) << ToText(c.stored);
  }
}

TEST_P(PersistenceTest, AValueThatDoesNotConvertStopsTheLoadAtItsKey) {
  struct Case {
    const char* key;
    Value stored;
    int32_t error;
  };
  // 40000 is a number but lies above the int16 maximum of 32767, hence overflow and not a type
  // mismatch. Empty text is no flag at all: it fails where a missing key would give the default.
  std::vector<Case> cases = {
      {"EstadoFiscal_10", Text("quizas"), kErrTypeMismatch},
      {"EstadoImpresora_0", Text(""), kErrTypeMismatch},
      {"NPuerto", int32_t{40000}, kErrOverflow},
      {"NPuerto", Text("x"), kErrTypeMismatch},
      {"NPuerto", int16_t{0}, kErrInvalidPort},  // refused by the port component
  };
  if (GetParam().cls == ControlClass::VS90) {
    // 3e9 exceeds the int32 maximum of 2147483647. The text 1e10 is first read as a number and
    // then overflows too.
    cases.push_back({"TotalBases", 3e9, kErrOverflow});
    cases.push_back({"TotalImpuestos", Text("1e10"), kErrOverflow});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + ToText(c.stored));
    auto saved = Make();
    SetDistinct(*saved, keys());
    RecordingBag bag;
    WriteProperties(*saved, bag);
    // Replaced after the save, so this is the one bad value in a bag that is otherwise complete.
    bag.stored[c.key] = c.stored;

    auto loaded = Make();
    const auto before = Make();  // the values a fresh instance has
    EXPECT_EQ(ErrorOf([&] { ReadProperties(*loaded, bag); }), c.error);
    // The position splits the expected state in two. For NPuerto in VS90 it is 0 and nothing is
    // loaded; in KR40 it is 47 and just Resp, the last key, is left.
    const size_t at = PositionOf(c.key);
    for (size_t i = 0; i < keys().size(); ++i) {
      const std::string& key = keys()[i];
      if (i < at) {
        EXPECT_EQ(Get(*loaded, key), Distinct(key, i)) << key << " should be loaded";
      } else {
        EXPECT_EQ(Get(*loaded, key), Get(*before, key)) << key << " should be left";
      }
    }
  }
}

TEST_P(PersistenceTest, AnOutOfRangePortNumberFailsAtItsPosition) {
  auto saved = Make();
  SetDistinct(*saved, keys());
  RecordingBag bag;
  WriteProperties(*saved, bag);
  bag.stored["NPuerto"] = int32_t{70000};

  auto loaded = Make();
  container_.changed.clear();
  EXPECT_EQ(ErrorOf([&] { ReadProperties(*loaded, bag); }), kErrOverflow);
  EXPECT_EQ(loaded->NPuerto(), 1);
  if (GetParam().cls == ControlClass::KR40) {
    // The 47 keys ahead of NPuerto were applied and announced before the overflow, and there is no
    // rollback.
    EXPECT_EQ(container_.changed.size(), 47u);
    EXPECT_EQ(loaded->Resp_(15), "v:Resp_15");
    EXPECT_EQ(loaded->Resp(), "");
  } else {
    // NPuerto is the first key of VS90, so the failure comes before anything is applied or
    // announced.
    EXPECT_TRUE(container_.changed.empty());
    EXPECT_EQ(loaded->Resp(), "");
    EXPECT_FALSE(loaded->EstadoFiscal(1));
  }
}

TEST_P(PersistenceTest, ThePortNumberGoesToThePortComponentAtOnce) {
  RecordingBag bag;
  bag.stored["NPuerto"] = int16_t{3};
  auto c = Make();
  std::map<std::string, int16_t> port_at_read;
  // The hook records the port number on entry to each read, which shows when the load passes the
  // new number on.
  bag.on_read = [&](const std::string& key) { port_at_read[key] = last_port_->CommPort(); };
  ReadProperties(*c, bag);
  EXPECT_EQ(last_port_->CommPort(), 3);
  for (size_t i = 0; i < keys().size(); ++i) {
    // Strictly after: while NPuerto itself is being read the port still has its initial 1, and the
    // next key is the first to see 3.
    const bool after_npuerto = i > PositionOf("NPuerto");
    EXPECT_EQ(port_at_read[keys()[i]], after_npuerto ? 3 : 1) << keys()[i];
  }
}

TEST_P(PersistenceTest, AFailingBagStopsTheLoadAndTheSaveAtTheKey) {
  // Position 10 has ten keys before it and more behind it in both lists: EstadoFiscal_0 in KR40
  // and EstadoFiscal_8 in VS90.
  const std::string key = keys()[10];
  auto saved = Make();
  SetDistinct(*saved, keys());
  RecordingBag bag;
  WriteProperties(*saved, bag);

  auto loaded = Make();
  // Set once the bag is full, so the load fails at this key because of the bag and not for want of
  // a value.
  bag.fail_at = key;
  EXPECT_NE(ErrorOf([&] { ReadProperties(*loaded, bag); }), 0);
  EXPECT_EQ(Get(*loaded, keys()[9]), Distinct(keys()[9], 9));
  EXPECT_EQ(Get(*loaded, keys()[11]), DefaultOf(keys()[11]));

  RecordingBag failing;
  failing.fail_at = key;
  EXPECT_NE(ErrorOf([&] { WriteProperties(*saved, failing); }), 0);
  // A failed save leaves what it wrote before: positions 0 to 9 are in the bag, and nothing after
  // the failing key is tried.
  EXPECT_THAT(failing.written_keys(),
              ElementsAreArray(std::vector<std::string>(keys().begin(), keys().begin() + 10)));
}

TEST_P(PersistenceTest, InitPropertiesSetsTheLineSettingsThenClearsEverything) {
  auto c = Make();
  SetDistinct(*c, keys());
  // Set directly on the port, so that afterwards the line settings are seen to be replaced while
  // the port number is kept.
  last_port_->SetCommPort(5);
  last_port_->SetSettings("1200,e,7,2");
  container_.changed.clear();
  InitProperties(*c);
  EXPECT_EQ(last_port_->Settings(), "9600,n,8,1");
  EXPECT_EQ(c->NPuerto(), 5);  // the port number stays
  for (const auto& key : keys()) {
    if (key == "NPuerto") continue;
    EXPECT_EQ(Get(*c, key), DefaultOf(key)) << key;
  }
  // Every property but NPuerto tells the container: texts, then flags, then totals.
  ASSERT_EQ(container_.changed.size(), keys().size() - 1);
  EXPECT_EQ(container_.changed.front().rfind("Resp", 0), 0u);
  // Resp and Resp_1 to Resp_15 are 16 texts at indexes 0 to 15, so index 16 is the first flag.
  EXPECT_EQ(container_.changed[16].rfind("Estado", 0), 0u);
}

TEST_P(PersistenceTest, InDesignModeSettersRefuseButLoadingWorks) {
  auto c = Make();
  container_.user_mode = false;

  EXPECT_EQ(ErrorOf([&] { c->SetResp_(3, "x"); }), kErrDesignMode);
  EXPECT_EQ(ErrorOf([&] { c->SetResp("x"); }), kErrDesignMode);
  EXPECT_EQ(ErrorOf([&] { c->SetEstadoFiscal(3, true); }), kErrDesignMode);
  EXPECT_EQ(ErrorOf([&] { c->SetEstadoImpresora(15, true); }), kErrDesignMode);
  if (GetParam().cls == ControlClass::VS90) {
    auto& vs90 = static_cast<VS90&>(*c);
    EXPECT_EQ(ErrorOf([&] { vs90.SetTotalBases(5); }), kErrDesignMode);
    EXPECT_EQ(ErrorOf([&] { vs90.SetTotalImpuestos(5); }), kErrDesignMode);
    EXPECT_EQ(vs90.TotalBases(), -1);
  }
  // A refused setter neither stores its value nor notifies the container.
  EXPECT_EQ(c->Resp_(3), "");
  EXPECT_FALSE(c->EstadoFiscal(3));
  EXPECT_TRUE(container_.changed.empty());

  // NPuerto can be set at design time, and the next save writes it.
  c->SetNPuerto(2);
  EXPECT_THAT(container_.changed, ElementsAre("NPuerto"));
  RecordingBag bag;
  WriteProperties(*c, bag);
  EXPECT_EQ(bag.stored["NPuerto"], Value(int16_t{2}));

  // A host loads and initialises its forms in design mode.
  auto source = Make();
  // SetDistinct() goes through the setters that design mode refuses, so the source is filled in
  // run mode and the mode is switched back before the load.
  container_.user_mode = true;
  SetDistinct(*source, keys());
  RecordingBag saved;
  WriteProperties(*source, saved);
  container_.user_mode = false;
  auto loaded = Make();
  container_.changed.clear();
  ReadProperties(*loaded, saved);
  for (size_t i = 0; i < keys().size(); ++i)
    EXPECT_EQ(Get(*loaded, keys()[i]), Distinct(keys()[i], i)) << keys()[i];
  EXPECT_THAT(container_.changed, ElementsAreArray(keys()));
  InitProperties(*loaded);
  EXPECT_EQ(loaded->Resp(), "");
}

TEST(Persistence, VS90Resp12ComesBackInResp12) {
  FakeClock clock;
  // No container is attached here, and the setters work without one.
  VS90 saved(Edition::Newer, std::make_unique<MemoryPort>(clock), clock);
  saved.SetResp_(12, "doce");
  saved.SetResp_(15, "quince");
  RecordingBag bag;
  WriteProperties(saved, bag);
  // Resp_12 is written at position 48, after Resp_13 to Resp_15. A load that followed the numeric
  // order would put the texts in the wrong properties.
  EXPECT_EQ(bag.writes[48].key, "Resp_12");

  // The other edition on purpose: state saved by one can be loaded by the other.
  VS90 loaded(Edition::Older, std::make_unique<MemoryPort>(clock), clock);
  ReadProperties(loaded, bag);
  EXPECT_EQ(loaded.Resp_(12), "doce");
  EXPECT_EQ(loaded.Resp_(15), "quince");
  EXPECT_EQ(loaded.Resp_(11), "");
}

TEST(Persistence, ANewVS90ReportsTotalsOfMinusOne) {
  FakeClock clock;
  // The -1 comes from construction alone, as neither InitProperties nor a load has run.
  VS90 c(Edition::Newer, std::make_unique<MemoryPort>(clock), clock);
  EXPECT_EQ(c.TotalBases(), -1);
  EXPECT_EQ(c.TotalImpuestos(), -1);
}

TEST(Persistence, ResizeForcesTheFixedSquare) {
  RecordingFrame frame;
  Resize(frame);
  // In twips, 1440 to the inch, 480 is a third of an inch, or 32 pixels at 96 dpi. The second call
  // below sets both sizes again without checking whether they already hold.
  EXPECT_THAT(frame.calls, ElementsAre("height 480", "width 480"));
  Resize(frame);
  EXPECT_EQ(frame.calls.size(), 4u);
}

TEST(Persistence, AFrameThatRefusesTheHeightFailsTheResize) {
  struct Refusing final : Frame {
    bool width_set = false;
    void SetHeight(int) override { throw AutomationError(384, "", "cannot size"); }
    void SetWidth(int) override { width_set = true; }
  } frame;
  // The frame's error reaches the caller unchanged, and since the height is set first, the width
  // is not touched.
  EXPECT_EQ(ErrorOf([&] { Resize(frame); }), 384);
  EXPECT_FALSE(frame.width_set);
}

// ---------------------------------------------------------------------------------------
// Stream.

uint32_t ReferenceCrc32(const std::string& bytes, size_t n) {
  // The common reflected CRC-32 computed bit by bit, as a check independent of the code under
  // test. It covers the first n bytes, so a caller can leave out the stored checksum at the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    // Subtracting the low bit from unsigned zero gives a mask of all ones or all zeros, which
    // applies the polynomial only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads four bytes, least significant first, so C8 00 00 00 gives 200. The caller must make sure
// that at + 4 does not pass the end.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(k)]);
  return v;
}

// Recomputes the trailing checksum after an edit, so that the load gets past it and has to refuse
// the stream for the edit itself. Needs at least four bytes, or the subtraction wraps.
void Reseal(std::string& s) {
  const uint32_t crc = ReferenceCrc32(s, s.size() - 4);
  for (int k = 0; k < 4; ++k)
    s[s.size() - 4 + static_cast<size_t>(k)] = static_cast<char>((crc >> (8 * k)) & 0xFF);
}

// Every persisted value of a control, for comparing whole states.
std::vector<Value> StateOf(Control& c, const std::vector<std::string>& keys) {
  std::vector<Value> values;
  for (const auto& key : keys) values.push_back(Get(c, key));
  return values;
}

TEST_P(PersistenceTest, StreamRoundTripsEveryValue) {
  auto saved = Make();
  SetDistinct(*saved, keys());
  // The explicit length is needed because the text starts with a zero byte. Texts are stored by
  // length, so control bytes and 0xFF have to survive.
  saved->SetResp_(4, std::string("\0\x01\xFF\x1C\x7F", 5));
  // 70000 is above 65535, so a 16-bit length field would cut this text short.
  saved->SetResp(std::string(70000, 'r'));
  const std::string bytes = SaveToStream(*saved);

  auto loaded = Make();
  container_.changed.clear();
  LoadFromStream(*loaded, bytes);
  EXPECT_EQ(StateOf(*loaded, keys()), StateOf(*saved, keys()));
  EXPECT_EQ(container_.changed.size(), keys().size());
  // A stream load sets the port number before anything else, even for KR40 where its record is
  // next to last. A port that refuses the number thus stops the load while the other properties
  // are still untouched.
  EXPECT_EQ(container_.changed.front(), "NPuerto");
}

TEST_P(PersistenceTest, StreamFollowsTheDocumentedLayout) {
  auto c = Make();
  InitProperties(*c);
  // 200 is stored as C8 00. Its low byte is above 127, which would expose a sign error in reading
  // or writing it.
  c->SetNPuerto(200);
  const std::string s = SaveToStream(*c);

  ASSERT_GE(s.size(), kStreamHeaderSize + 4);
  EXPECT_EQ(s.substr(0, 4), "FPCS");
  EXPECT_EQ(s[4], 1);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(s[6], GetParam().cls == ControlClass::KR40 ? 1 : 2);
  EXPECT_EQ(s[7], 0);
  // The size field leaves out the header but includes the four checksum bytes. The checksum itself
  // covers the header too, up to its own position.
  EXPECT_EQ(U32At(s, 8), s.size() - kStreamHeaderSize);
  EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(s[12])), keys().size());
  EXPECT_EQ(s[13], 0);
  EXPECT_EQ(U32At(s, s.size() - 4), ReferenceCrc32(s, s.size() - 4));
  EXPECT_EQ(StreamBodySize(GetParam().cls, s.substr(0, kStreamHeaderSize)),
            s.size() - kStreamHeaderSize);

  // Walk the records: name, type, value, in the order of the keys.
  size_t at = kStreamHeaderSize;
  for (const auto& key : keys()) {
    SCOPED_TRACE(key);
    // One byte gives the length of the name. It is read as unsigned and no terminator follows the
    // name.
    const size_t len = static_cast<unsigned char>(s[at++]);
    ASSERT_EQ(s.substr(at, len), key);
    at += len;
    const int tag = s[at++];
    if (key == "NPuerto") {
      EXPECT_EQ(tag, 2);
      // The length 2 is given because the expected bytes include a zero, which would otherwise end
      // the literal.
      EXPECT_EQ(s.substr(at, 2), std::string("\xC8\0", 2));
      at += 2;
    } else if (key.rfind("Total", 0) == 0) {
      EXPECT_EQ(tag, 3);
      EXPECT_EQ(U32At(s, at), 0xFFFFFFFFu);
      at += 4;
    } else if (key.rfind("Estado", 0) == 0) {
      EXPECT_EQ(tag, 1);
      // A flag takes two bytes, 0 for false and -1 for true, not one.
      EXPECT_EQ(s.substr(at, 2), std::string("\0\0", 2));
      at += 2;
    } else {
      EXPECT_EQ(tag, 4);
      // A text is a four-byte length followed by its bytes. All texts are empty here, so the next
      // record starts right after the length.
      EXPECT_EQ(U32At(s, at), 0u);
      at += 4;
    }
  }
  // The records must end exactly where the checksum starts, with no padding between.
  EXPECT_EQ(at, s.size() - 4);
}

TEST_P(PersistenceTest, ATruncatedOrCorruptStreamFailsAndChangesNothing) {
  auto saved = Make();
  SetDistinct(*saved, keys());
  const std::string good = SaveToStream(*saved);

  auto target = Make();
  // The target holds defaults while the stream holds other values, so even a partly applied load
  // would show in the comparison.
  InitProperties(*target);
  const auto before = StateOf(*target, keys());
  container_.changed.clear();

  auto expect_refused = [&](const std::string& bytes, const std::string& what) {
    EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, bytes); }), kErrInvalidStream) << what;
    EXPECT_EQ(StateOf(*target, keys()), before) << what;
  };
  // Starts at zero bytes and includes the cut one byte short of a whole stream.
  for (size_t n = 0; n < good.size(); ++n)
    expect_refused(good.substr(0, n), "cut at " + std::to_string(n));
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // Flips one bit, so the byte is sure to change, and CRC-32 detects every single-bit error.
    // This also covers the header and the checksum bytes.
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    expect_refused(bad, "byte " + std::to_string(i) + " changed");
  }
  expect_refused(good + "x", "a byte too many");
  EXPECT_TRUE(container_.changed.empty());
}

TEST_P(PersistenceTest, AStreamThatChecksOutButIsNotThisClassesStateIsRefused) {
  auto saved = Make();
  const std::string good = SaveToStream(*saved);
  auto target = Make();

  std::string version2 = good;
  version2[4] = 2;
  Reseal(version2);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, version2); }), kErrInvalidStream);

  std::string other_class = good;
  other_class[6] = GetParam().cls == ControlClass::KR40 ? 2 : 1;
  Reseal(other_class);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, other_class); }), kErrInvalidStream);
  // The class is already refused when just the header is read, before there is a body or a
  // checksum to look at.
  EXPECT_EQ(ErrorOf([&] { StreamBodySize(GetParam().cls, other_class.substr(0, 16)); }),
            kErrInvalidStream);

  // A renamed key (same length), a flag that is neither -1 nor 0, a wrong type tag.
  const size_t first = kStreamHeaderSize + 1;
  // The same length keeps the following records aligned, so the name is the one thing wrong. The
  // first key becomes Xesp_1 or XPuerto.
  std::string renamed = good;
  renamed[first] = 'X';
  Reseal(renamed);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, renamed); }), kErrInvalidStream);

  const size_t flag = good.find("EstadoFiscal_0") + 14;  // its type tag
  std::string odd_flag = good;
  // Turns the flag from 0 to 1. A bag load accepts 1 as true, but the stream format is stricter.
  odd_flag[flag + 1] = 1;
  Reseal(odd_flag);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, odd_flag); }), kErrInvalidStream);

  std::string wrong_type = good;
  // Tag 2 is the int16 type, which has the same two-byte width as a flag. The record still parses
  // and has to be refused for its type.
  wrong_type[flag] = 2;
  Reseal(wrong_type);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, wrong_type); }), kErrInvalidStream);

  // A text length that runs past the end.
  const size_t resp = good.find("Resp_1") + 6 + 1;  // its length field
  std::string long_text = good;
  // This is the highest byte of the length, which becomes 0x7F000000, about two thousand million
  // bytes. The load must check it against what remains before reading.
  long_text[resp + 3] = 0x7F;
  Reseal(long_text);
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, long_text); }), kErrInvalidStream);
}

TEST_P(PersistenceTest, AStreamPortNumberThePortRefusesChangesNothing) {
  auto saved = Make();
  SetDistinct(*saved, keys());
  std::string bytes = SaveToStream(*saved);
  // Skips the 7 letters of the name and the type byte to reach the two value bytes.
  const size_t value = bytes.find("NPuerto") + 7 + 1;
  bytes[value] = 0;
  bytes[value + 1] = 0;
  Reseal(bytes);

  auto target = Make();
  const auto before = StateOf(*target, keys());
  // The stream itself is well formed, so the error is the port's own and not kErrInvalidStream.
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, bytes); }), kErrInvalidPort);
  EXPECT_EQ(StateOf(*target, keys()), before);
}

TEST_P(PersistenceTest, ArbitraryBytesNeverLoad) {
  auto target = Make();
  InitProperties(*target);
  const auto before = StateOf(*target, keys());
  const std::string good = SaveToStream(*target);
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    // Even rounds damage a good stream, which gets deep into the checks; odd rounds start from 0
    // to 63 zero bytes.
    std::string bytes = round % 2 == 0 ? good : std::string(rng() % 64, '\0');
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The check for empty avoids a remainder by zero when the length drawn was 0.
    for (int e = 0; e < edits && !bytes.empty(); ++e)
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    // An edit can write the value a byte already had. The stream is then still good and would
    // rightly load.
    if (bytes == good) continue;
    EXPECT_EQ(ErrorOf([&] { LoadFromStream(*target, bytes); }), kErrInvalidStream);
  }
  EXPECT_EQ(StateOf(*target, keys()), before);
}

TEST_P(PersistenceTest, ALoadedStreamWorksInDesignMode) {
  auto saved = Make();
  SetDistinct(*saved, keys());
  const std::string bytes = SaveToStream(*saved);
  // Switched after the save, because filling the first control needs run mode. Loading applies
  // values without the check that makes the setters refuse.
  container_.user_mode = false;
  auto loaded = Make();
  LoadFromStream(*loaded, bytes);
  EXPECT_EQ(StateOf(*loaded, keys()), StateOf(*saved, keys()));
}

}  // namespace
}  // namespace fiscal
