// The table of command bodies (tests/conformance/command_bodies.h) through the member
// tables, as the fiscal CLI calls members: the member looked up by name in the
// interface of the control's library and class, each argument a value of the declared
// type (an omitted optional one marked absent), and the row's invoke function called on a
// control whose printer answers every request. For each row and control: the body sent
// (or nothing), the result, and what the arguments hold afterwards.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "link/frame.h"
#include "packaging/members.h"
#include "tests/command_rig.h"
#include "tests/conformance/command_bodies.h"

namespace fiscal::testing {
namespace {

using conformance::Arg;
using conformance::Outcome;
using conformance::Row;

std::string Label(const Row& row) {
  std::string label = std::string(row.member) + "(";
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    const Arg& a = row.args[i];
    if (i) label += ", ";
    if (a.kind == Arg::Kind::Text) label += "\"" + a.text + "\"";
    if (a.kind == Arg::Kind::Number) label += std::to_string(a.number);
  }
  return label + ")";
}

// The text of a value as the table writes it: <hh> notation, a number in decimal digits.
std::string Shown(const Value& v) {
  if (const int16_t* n = std::get_if<int16_t>(&v)) return std::to_string(*n);
  if (const Text* t = std::get_if<Text>(&v)) return Printable(*t);
  return "(a value of another type)";
}

template <class C>
void RunRow(const Row& row, const Outcome& want, Edition edition, ControlClass cls) {
  const members::Member* m = members::InterfaceOf(edition, cls).FindByName(row.member);
  if (want.kind == Outcome::Kind::NoMember) {
    EXPECT_EQ(m, nullptr) << "the interface has the member";
    return;
  }
  ASSERT_NE(m, nullptr) << "no such member";
  ASSERT_EQ(m->kind, members::Kind::Method);
  ASSERT_LE(row.args.size(), m->params.size()) << "more arguments than parameters";

  std::vector<Value> args;
  std::vector<bool> present;
  for (std::size_t i = 0; i < m->params.size(); ++i) {
    const members::Param& p = m->params[i];
    const Arg::Kind kind = i < row.args.size() ? row.args[i].kind : Arg::Kind::Omitted;
    if (kind == Arg::Kind::Omitted) {
      ASSERT_TRUE(p.optional) << p.name << " is required";
      args.push_back(p.type == members::Type::Short ? Value(std::in_place_type<int16_t>, 0)
                                                    : Value(std::in_place_type<Text>));
      present.push_back(false);
      continue;
    }
    // The table writes each argument in its parameter's type, as a host declares it.
    ASSERT_EQ(kind == Arg::Kind::Number, p.type == members::Type::Short) << p.name;
    if (kind == Arg::Kind::Number) {
      args.emplace_back(std::in_place_type<int16_t>, row.args[i].number);
    } else {
      args.emplace_back(std::in_place_type<Text>, FromPrintable(row.args[i].text));
    }
    present.push_back(true);
  }

  Rig<C> rig(edition);
  Value result;
  try {
    result = m->invoke(*rig, args, present);
  } catch (const std::exception& e) {
    FAIL() << "raised " << e.what();
  }
  const std::vector<Text> bodies = rig.Bodies();
  if (want.kind == Outcome::Kind::Sends) {
    EXPECT_EQ(ToBool(result), true);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(Printable(bodies[0]), Printable(FromPrintable(want.body)));
  } else {
    EXPECT_EQ(ToBool(result), false);
    EXPECT_TRUE(bodies.empty());
    EXPECT_EQ(rig->Salida, "");
  }
  std::vector<std::string> after;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (present[i]) after.push_back(Shown(args[i]));
  }
  std::vector<std::string> want_after;
  for (const std::string& a : want.after) want_after.push_back(Printable(FromPrintable(a)));
  EXPECT_EQ(after, want_after);
}

TEST(CommandBodiesTest, EveryRowThroughTheMemberTables) {
  for (const Row& row : conformance::CommandBodies()) {
    for (const conformance::ControlOf& c : conformance::kControls) {
      const Outcome& want = row.For(c.library, c.cls);
      if (want.kind == Outcome::Kind::Elsewhere) continue;
      SCOPED_TRACE(Label(row) + " on " + c.label);
      const Edition edition =
          c.library == conformance::Library::Older ? Edition::Older : Edition::Newer;
      if (c.cls == conformance::Class::KR40) {
        RunRow<KR40>(row, want, edition, ControlClass::KR40);
      } else {
        RunRow<VS90>(row, want, edition, ControlClass::VS90);
      }
    }
  }
}

}  // namespace
}  // namespace fiscal::testing
