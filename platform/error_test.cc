/*
 * Pins down how Error behaves as a value: with no object behind it, it means success, and
 * otherwise it refers to one ErrorBase object. Equality and As<T>() go by that object, while
 * Text() and formatting go by its words. The tests make errors from plain text, from a format
 * string, from a custom kind and from constant-initialised FixedError objects, then copy, move,
 * compare and print them. The last tests cover Result, which pairs a value with an Error, and the
 * lower-cased system error texts.
 */
#include "platform/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace platform {
namespace {

// An error kind that carries more than text, as a caller would define one.
class CodeError final : public ErrorBase {
 public:
  CodeError(int code, std::string what) : Code(code), what_(std::move(what)) {}
  // The tests below compare this exact form: code 7 with "inner" gives "code 7: inner".
  std::string Text() const override { return fmt::format("code {}: {}", Code, what_); }
  const int Code;

 private:
  std::string what_;
};

// Another kind, to show that As<T>() tells kinds apart.
class OtherError final : public ErrorBase {
 public:
  std::string Text() const override { return "other"; }
};

// Each call makes a new object and so a new identity. The return type hides the kind, so a test
// must go through As<CodeError>() to read Code.
Error newCodeError(int code, std::string what) {
  return Error(std::make_shared<CodeError>(code, std::move(what)));
}

TEST(ErrorTest, DefaultIsSuccess) {
  Error err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(err.As<CodeError>(), nullptr);
  // Even the base kind, which would match any object, gives null here, because success has no
  // object to point at.
  EXPECT_EQ(err.As<ErrorBase>(), nullptr);
}

TEST(ErrorTest, NullImplIsSuccess) {
  // The typed null pointer picks the constructor that takes an object, so this takes another path
  // to success than Error().
  Error err{std::shared_ptr<const ErrorBase>()};
  EXPECT_FALSE(err);
  EXPECT_EQ(err, Error());
}

TEST(ErrorTest, NewErrorIsSetAndKeepsText) {
  Error err = NewError("disk on fire");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "disk on fire");
}

TEST(ErrorTest, NewErrorWithEmptyTextIsStillAnError) {
  Error err = NewError("");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "");
  // Both sides have the text "", yet they differ: success is told by the missing object, not by
  // empty text.
  EXPECT_NE(err, Error());
}

TEST(ErrorTest, SuccessEqualsSuccess) {
  EXPECT_EQ(Error(), Error());
  EXPECT_TRUE(Error() == Error());
}

TEST(ErrorTest, SameTextDifferentErrors) {
  Error a = NewError("same");
  Error b = NewError("same");
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_NE(a, b);
  EXPECT_FALSE(a == b);
}

TEST(ErrorTest, CopiesAreEqual) {
  Error a = NewError("once");
  Error b = a;
  // Starting from success makes the next line an assignment over an existing value, not a second
  // copy construction.
  Error c;
  c = b;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b, c);
  // The object passes from b to moved, so the identity shared with a survives the move.
  Error moved = std::move(b);
  EXPECT_EQ(moved, a);
}

// A moved-from error owns nothing any more, so it must not point at anything.
TEST(ErrorTest, MovedFromIsSuccess) {
  Error a = NewError("once");
  Error b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  Error c;
  c = std::move(b);
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.Text(), "once");
}

TEST(ErrorTest, ErrorNeverEqualsSuccess) {
  Error err = NewError("x");
  EXPECT_NE(err, Error());
  EXPECT_NE(Error(), err);
}

TEST(ErrorTest, FixedErrorComparesAgainstItsCopies) {
  // Static storage lets the lambda below use the error without capturing it, and keeps one
  // identity for all its copies.
  static const Error ErrFixed = NewError("fixed");
  auto op = [](bool fail) { return fail ? ErrFixed : Error(); };
  EXPECT_EQ(op(true), ErrFixed);
  EXPECT_EQ(op(false), Error());
  EXPECT_NE(op(true), NewError("fixed"));
}

TEST(ErrorTest, ErrorfFormatsText) {
  Error err = Errorf("read {} of {} bytes from {}", 3, 10, "sock");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "read 3 of 10 bytes from sock");
}

TEST(ErrorTest, ErrorfMakesDistinctErrors) {
  Error a = Errorf("n={}", 1);
  Error b = Errorf("n={}", 1);
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_NE(a, b);
}

TEST(ErrorTest, ErrorfComposedKeepsOnlyText) {
  Error inner = newCodeError(7, "inner");
  // Formatting takes only the inner error's words. The code 7 stays readable in the text, but As
  // can no longer reach it.
  Error outer = Errorf("outer: {}", inner);
  EXPECT_EQ(outer.Text(), "outer: code 7: inner");
  EXPECT_NE(outer, inner);
  EXPECT_EQ(outer.As<CodeError>(), nullptr);
}

TEST(ErrorTest, AsFindsCustomKind) {
  Error err = newCodeError(42, "answer");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "code 42: answer");
  const CodeError* e = err.As<CodeError>();
  // A fatal check, because the next line dereferences e.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 42);
  EXPECT_EQ(err.As<OtherError>(), nullptr);
  EXPECT_NE(err.As<ErrorBase>(), nullptr);
}

TEST(ErrorTest, AsSurvivesCopies) {
  Error err = newCodeError(5, "five");
  Error copy = err;
  ASSERT_NE(copy.As<CodeError>(), nullptr);
  // Equal pointers show that a copy shares the object and does not clone it.
  EXPECT_EQ(copy.As<CodeError>(), err.As<CodeError>());
  EXPECT_EQ(copy.As<CodeError>()->Code, 5);
}

TEST(ErrorTest, AsOnTextErrorIsNull) {
  Error err = NewError("plain");
  EXPECT_EQ(err.As<CodeError>(), nullptr);
  EXPECT_EQ(err.As<OtherError>(), nullptr);
}

TEST(ErrorTest, CustomKindsHaveIdentityToo) {
  Error a = newCodeError(1, "x");
  Error b = newCodeError(1, "x");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Error(a));
}

TEST(ErrorTest, FormatsAsText) {
  Error err = NewError("boom");
  EXPECT_EQ(fmt::format("{}", err), "boom");
  EXPECT_EQ(fmt::format("read: {}", err), "read: boom");
  // Success prints as nothing, so a caller that wants a word for it must supply one.
  EXPECT_EQ(fmt::format("[{}]", Error()), "[]");
  EXPECT_EQ(fmt::format("{}", newCodeError(3, "three")), "code 3: three");
}

TEST(ErrorTest, FormatsWithWidthAndPrecision) {
  Error err = NewError("ab");
  EXPECT_EQ(fmt::format("[{:>5}]", err), "[   ab]");
  EXPECT_EQ(fmt::format("[{:<4}]", err), "[ab  ]");
  // Width and precision act as they do for a string: a precision of 1 cuts "ab" to "a".
  EXPECT_EQ(fmt::format("[{:.1}]", err), "[a]");
}

// Fixed errors over FixedError objects, constant-initialised as the header shows.
constinit const FixedError timeoutText("timed out");
// Repeats the text in a second object, so that the identity test can tell the same words from the
// same error.
constinit const FixedError timeoutTextAgain("timed out");
// The build fails if this would need code at startup. The error refers to timeoutText itself, as
// the As test below checks by address.
constinit const Error ErrTimeout(timeoutText);

// Built during dynamic initialisation; a constant-initialised fixed error is
// already set by then, whatever the order of the translation units.
const Error copiedAtStartup = ErrTimeout;
// Reads the text during startup as well, since a copy alone would not show that the text was
// ready.
const std::string textAtStartup = ErrTimeout.Text();

TEST(FixedErrorTest, IsSetWithItsText) {
  EXPECT_TRUE(ErrTimeout);
  EXPECT_EQ(ErrTimeout.Text(), "timed out");
  EXPECT_EQ(fmt::format("op: {}", ErrTimeout), "op: timed out");
}

TEST(FixedErrorTest, ReadyInStaticInitialisers) {
  EXPECT_TRUE(copiedAtStartup);
  EXPECT_EQ(copiedAtStartup, ErrTimeout);
  EXPECT_EQ(textAtStartup, "timed out");
}

TEST(FixedErrorTest, IdentityIsTheFixedObject) {
  Error again(timeoutText);
  EXPECT_EQ(again, ErrTimeout);  // the same FixedError object
  Error copy = ErrTimeout;
  EXPECT_EQ(copy, ErrTimeout);
  Error other(timeoutTextAgain);  // same text, another object
  EXPECT_EQ(other.Text(), ErrTimeout.Text());
  EXPECT_NE(other, ErrTimeout);
  EXPECT_NE(NewError("timed out"), ErrTimeout);
  EXPECT_NE(ErrTimeout, Error());
}

TEST(FixedErrorTest, AsFindsFixedError) {
  EXPECT_EQ(ErrTimeout.As<FixedError>(), &timeoutText);
  EXPECT_EQ(ErrTimeout.As<CodeError>(), nullptr);
  EXPECT_EQ(NewError("x").As<FixedError>(), nullptr);
}

// An empty Error can be constant-initialised too, with no FixedError behind it.
constinit const Error constantSuccess;

TEST(FixedErrorTest, ConstantInitialisedSuccess) {
  EXPECT_FALSE(constantSuccess);
  EXPECT_EQ(constantSuccess, Error());
  EXPECT_EQ(constantSuccess.Text(), "");
}

TEST(ResultTest, DefaultIsZeroValueAndSuccess) {
  Result<int> r;
  EXPECT_EQ(r.value, 0);
  EXPECT_FALSE(r.err);
  Result<std::string> s;
  EXPECT_EQ(s.value, "");
  EXPECT_FALSE(s.err);
}

TEST(ResultTest, CarriesValueAndError) {
  Error fail = NewError("failed");
  Result<int> r{7, fail};
  EXPECT_EQ(r.value, 7);
  EXPECT_EQ(r.err, fail);
  // Empty braces in the error's place mean success, the form that functions use to return a plain
  // value.
  auto [value, err] = Result<std::string>{"v", {}};
  EXPECT_EQ(value, "v");
  EXPECT_FALSE(err);
}

// The system's texts, each with its first letter in lower case and nothing
// else changed; an errno the system does not know still gets a text.
TEST(SystemErrorTextTest, Table) {
  struct Case {
    int errnum;
    std::string text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EINVAL, "invalid argument"},
      {ECONNREFUSED, "connection refused"},
      {EADDRINUSE, "address already in use"},
      {EPIPE, "broken pipe"},
      {EMFILE, "too many open files"},
      {98765, "unknown error 98765"},
  };
  // The number is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(SystemErrorText(c.errnum), c.text) << c.errnum;
}

TEST(SystemErrorTextTest, LowersTheFirstLetterOfAnyDescription) {
  EXPECT_EQ(SystemErrorText("Name or service not known"), "name or service not known");
  EXPECT_EQ(SystemErrorText("Temporary failure in name resolution"),
            "temporary failure in name resolution");
  EXPECT_EQ(SystemErrorText("already lower"), "already lower");
  // The first character has no lower case, and the capitals after it must stay as they are.
  EXPECT_EQ(SystemErrorText("5 NOT a letter"), "5 NOT a letter");
  EXPECT_EQ(SystemErrorText(""), "");
}

}  // namespace
}  // namespace platform
