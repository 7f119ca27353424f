/*
 * Checks the JSON wrapper over jansson from parsing through reading and editing to dumping, with
 * the exact error texts its callers can see. Failing calls are mostly held in tables of lambdas,
 * which runtime_error_text runs to turn the exception into a string that can be compared. Several
 * tests rest on a Value being a shared handle to a node: copies and members looked up in a parent
 * reach the same data, and an edit through one shows in the other.
 */
#include "base/json.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace json {
namespace {

// The what() text of the std::runtime_error that `action` throws.
std::string runtime_error_text(const std::function<void()>& action) {
  // Only std::runtime_error is caught. Another exception type passes through and fails the test,
  // so a wrong type cannot pass for a wrong message.
  try {
    action();
  } catch (const std::runtime_error& error) {
    // The text is copied into the returned string before the exception object, which owns it, is
    // destroyed.
    return error.what();
  }
  // This text matches no expected message, so an action that throws nothing shows up as an
  // ordinary mismatch.
  return "(nothing thrown)";
}

TEST(JsonParseTest, EmptyObjectHasNoMembers) {
  Value value = parse(std::string("{}"));
  EXPECT_EQ(value.type(), JSON_OBJECT);
  EXPECT_EQ(value.size(), 0u);
  EXPECT_TRUE(value.keys().empty());
}

TEST(JsonParseTest, RejectsEmptyAndTrailingText) {
  // A bare number is refused as well as broken text: the top level has to be an array or an
  // object.
  for (const char* text : {"", "{} x", "42", "{\"a\":}"}) {
    SCOPED_TRACE(text);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own detail after it free.
    EXPECT_EQ(runtime_error_text([&] { parse(std::string(text)); })
                  .rfind("json_loads() error: ", 0),
              0u);
  }
}

TEST(JsonParseTest, ParsesBytesWithExplicitLength) {
  const unsigned char bytes[] = {'[', '7', ']', 'x'};
  // The array has no terminating NUL, and its fourth byte would be trailing text, so parsing
  // succeeds only if the length of 3 is respected.
  Value value = parse(bytes, 3);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0].get<int>(), 7);
}

// Each accessor on each kind of node: the value it gives, or its exact text.
TEST(JsonValueTest, TypeMismatchesThrowTheirMessages) {
  const Value doc = parse(std::string(
      R"({"s": "text", "i": 3, "r": 2.5, "t": true, "n": null,
          "a": [1], "o": {"k": 1}})"));
  // A default-constructed Value holds no node, and each accessor tried on it throws the same text
  // as it does for a node of the wrong kind.
  const Value empty;
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* message;
  };
  // The lambdas refer to doc and empty, which therefore have to outlive this table. Looking up a
  // missing key, or an index past the end, does not throw by itself: it gives an empty value, and
  // the error comes from the get that follows.
  const std::vector<Case> cases = {
      {"size of string", [&] { doc["s"].size(); },
       "JSON value is not an array or an object"},
      {"size of empty", [&] { empty.size(); },
       "JSON value is not an array or an object"},
      {"keys of array", [&] { doc["a"].keys(); }, "JSON value is not an object"},
      {"index into object", [&] { doc["o"][0]; }, "JSON JSON value is not an array"},
      {"index into empty", [&] { empty[0]; }, "JSON JSON value is not an array"},
      {"key of array", [&] { doc["a"]["k"]; }, "JSON JSON value is not an object"},
      {"set index on object", [&] { doc["o"].set_value(0, Value(1)); },
       "JSON value is not an array"},
      {"set key on array", [&] { doc["a"].set_value("k", Value(1)); },
       "JSON value is not an object"},
      {"append to object", [&] { doc["o"].append(Value(1)); },
       "JSON value is not an array"},
      {"string of number", [&] { doc["i"].get<std::string>(); },
       "JSON value is not a string"},
      {"string of empty", [&] { empty.get<std::string>(); },
       "JSON value is not a string"},
      {"bool of null", [&] { doc["n"].get<bool>(); }, "JSON value is not a boolean"},
      {"int of real", [&] { doc["r"].get<int>(); }, "JSON value is not an integer"},
      {"int of missing", [&] { doc["missing"].get<int>(); },
       "JSON value is not an integer"},
      {"int past the end", [&] { doc["a"][1].get<int>(); },
       "JSON value is not an integer"},
      {"long of string", [&] { doc["s"].get<long>(); },
       "JSON value is not an integer"},
      {"unsigned of true", [&] { doc["t"].get<unsigned long>(); },
       "JSON value is not an integer"},
      {"float of string", [&] { doc["s"].get<float>(); }, "JSON value is not a number"},
      {"double of null", [&] { doc["n"].get<double>(); }, "JSON value is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runtime_error_text(c.action), c.message);
  }
}

TEST(JsonValueTest, ReadsScalars) {
  const Value doc = parse(std::string(
      R"({"i": 3, "r": 2.5, "t": true, "f": false, "n": null, "s": "x",
          "big": 4294967297, "neg": -1})"));
  EXPECT_TRUE(doc["missing"].empty());
  // Null reads as an empty string, whereas a number or an empty Value throws when read as one.
  EXPECT_EQ(doc["n"].get<std::string>(), "");
  EXPECT_EQ(doc["s"].get<std::string>(), "x");
  EXPECT_TRUE(doc["t"].get<bool>());
  EXPECT_FALSE(doc["f"].get<bool>());
  // An integer can be read as a floating-point number, but the reverse throws, as the table above
  // shows for 2.5.
  EXPECT_EQ(doc["i"].get<double>(), 3.0);
  EXPECT_EQ(doc["i"].get<float>(), 3.0f);
  EXPECT_EQ(doc["r"].get<double>(), 2.5);
  // int keeps the low 32 bits; long and unsigned long keep all 64.
  EXPECT_EQ(doc["big"].get<int>(), 1);
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1, while a 64-bit long holds it whole.
  EXPECT_EQ(doc["big"].get<long>(), 4294967297L);
  // The bits of -1 are kept rather than refused, which makes it the largest unsigned long.
  EXPECT_EQ(doc["neg"].get<unsigned long>(), ~0UL);
}

TEST(JsonValueTest, StringStopsAtInnerNul) {
  // The length of 5 is needed to get the inner NUL into the std::string at all; built from the
  // bare literal, it would already end after "ab".
  EXPECT_EQ(Value(std::string("ab\0cd", 5)).get<std::string>(), "ab");
  // The byte 0xff never occurs in UTF-8. The constructor does not throw for it but leaves an empty
  // Value, so a caller has to test for that.
  EXPECT_TRUE(Value(std::string("\xff")).empty());  // not UTF-8
}

TEST(JsonValueTest, DumpKeepsInsertionOrderWithTwoSpaceIndent) {
  Value object = Value::object();
  object.set_value("b", Value(1));
  object.set_value("a", Value(std::string("x")));
  Value list = Value::array();
  list.append(Value(2.5));
  object.set_value("c", list);
  // The keys come back as b, a, c, the order of insertion and not of the alphabet.
  EXPECT_EQ(object.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(object.dump(),
            "{\n  \"b\": 1,\n  \"a\": \"x\",\n  \"c\": [\n    2.5\n  ]\n}");
}

TEST(JsonValueTest, DumpRefusesEmptyAndScalarValues) {
  // std::logic_error is not a std::runtime_error, so runtime_error_text would not catch it.
  EXPECT_THROW(Value().dump(), std::logic_error);
  EXPECT_THROW(Value(1).dump(), std::logic_error);
}

TEST(JsonValueTest, EditThroughMemberShowsInParent) {
  const Value doc = parse(std::string(R"({"list": [1]})"));
  // doc is const, yet the edit is allowed: const covers the handle, not the node it shares with
  // the temporary that the lookup returns.
  doc["list"].append(Value(2));
  doc["list"].set_value(0, Value(5));
  EXPECT_EQ(doc["list"].size(), 2u);
  EXPECT_EQ(doc["list"][0].get<int>(), 5);
  EXPECT_EQ(doc["list"][1].get<int>(), 2);
}

TEST(JsonValueTest, CopiesShareAndMovesEmptyTheSource) {
  Value a = Value::array();
  Value b = a;
  // b is a second handle to the node of a, so the new element shows through a as well.
  b.append(Value(1));
  EXPECT_EQ(a.size(), 1u);
  Value c = std::move(b);
  EXPECT_TRUE(b.empty());
  a = a;  // self-assignment keeps the node alive
  // Assignment points c at another node and gives up its hold on the array. The array must survive
  // because a still refers to it, which the next line checks.
  c = Value(7);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(c.get<int>(), 7);
}

TEST(JsonValueTest, StoredValueStaysValidForCaller) {
  Value object = Value::object();
  Value member = Value(std::string("kept"));
  object.set_value("k", member);
  object = Value();  // the parent's reference goes away
  // Storing must leave the caller with a reference of its own; if the object had taken it over,
  // member would now refer to a freed node.
  EXPECT_EQ(member.get<std::string>(), "kept");
}

// jansson refuses these; the refusal must reach the caller, and nothing
// may change.
TEST(JsonValueTest, RefusedEditsThrowAndLeaveValueUnchanged) {
  Value list = parse(std::string("[1]"));
  Value object = Value::object();
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* message;
  };
  // Two layers refuse here. An empty value is reported as such, while the texts that speak of a
  // refused value or member stand for jansson's own refusal. Index 1 is out of range for a list of
  // one element, since set_value replaces and does not extend. Appending the list to itself would
  // make a cycle.
  const std::vector<Case> cases = {
      {"index past the end", [&] { list.set_value(1, Value(2)); },
       "JSON array index out of range"},
      {"empty value at index", [&] { list.set_value(0, Value()); },
       "JSON value to store is empty"},
      {"append empty value", [&] { list.append(Value()); },
       "JSON value to store is empty"},
      {"append to itself", [&] { list.append(list); },
       "JSON array refused the value"},
      {"empty member", [&] { object.set_value("k", Value()); },
       "JSON value to store is empty"},
      {"key not UTF-8", [&] { object.set_value("\xff", Value(1)); },
       "JSON object refused the member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runtime_error_text(c.action), c.message);
  }
  // All the actions worked on the same two values, so one look at the end shows that none of them
  // left a trace.
  EXPECT_EQ(list.dump(), "[\n  1\n]");
  EXPECT_EQ(object.size(), 0u);
}

}  // namespace
}  // namespace json
