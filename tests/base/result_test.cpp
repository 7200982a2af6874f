// The propagation macros: an error leaves the function as it came, whatever form the
// result was in; a value goes on, evaluated once.
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lq {
namespace {

Result<int> number(bool ok, int* calls = nullptr) {
  if (calls != nullptr) ++*calls;
  if (!ok) return err("no number");
  return 7;
}

Status fine(bool ok) {
  if (!ok) return err("not fine");
  return {};
}

Result<std::string> twice(bool ok, int* calls) {
  LQ_ASSIGN_OR_RETURN(auto n, number(ok, calls));
  return std::to_string(n * 2);
}

Status checked(bool ok) {
  LQ_RETURN_IF_ERROR(fine(ok));
  return {};
}

// A result the caller named and a result it only holds by const reference.
Result<int> from_named(bool ok) {
  auto r = number(ok);
  LQ_RETURN_IF_ERROR(r);
  return *r + 1;
}
Result<int> from_const(const Result<int>& r) {
  LQ_RETURN_IF_ERROR(r);
  return *r;
}

// A value that can only be moved, assigned to a variable declared before.
Result<std::unique_ptr<int>> boxed(bool ok) {
  if (!ok) return err("no box");
  return std::make_unique<int>(3);
}
Result<int> unboxed(bool ok) {
  std::unique_ptr<int> box;
  LQ_ASSIGN_OR_RETURN(box, boxed(ok));
  LQ_ASSIGN_OR_RETURN(auto again, boxed(ok));
  return *box + *again;
}

TEST(Propagation, ErrorsLeaveAsTheyCameAndValuesGoOn) {
  int calls = 0;
  EXPECT_EQ(*twice(true, &calls), "14");
  EXPECT_EQ(calls, 1) << "the expression is evaluated once";
  EXPECT_EQ(twice(false, &calls).error(), "no number");
  EXPECT_TRUE(checked(true).ok());
  EXPECT_EQ(checked(false).error(), "not fine");
  EXPECT_EQ(*from_named(true), 8);
  EXPECT_EQ(from_named(false).error(), "no number");
  const Result<int> failed = err("kept");
  EXPECT_EQ(from_const(failed).error(), "kept");
  EXPECT_EQ(failed.error(), "kept") << "a const result keeps its error";
  EXPECT_EQ(*unboxed(true), 6);
  EXPECT_EQ(unboxed(false).error(), "no box");
}

}  // namespace
}  // namespace lq
