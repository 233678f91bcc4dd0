/*
 * Checks that run_on_thread_with_stack runs its body on a separate thread with enough stack, and
 * that an exception in the body comes back as the error of the result.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "base/thread_with_stack.h"

namespace kesta {
namespace {

TEST(ThreadWithStack, RunsTheBodyOnAThreadWithTheRequestedStack) {
  constexpr size_t STACK = 8 * 1024 * 1024;
  size_t seen_stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(STACK, [&] {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attrs;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attrs), 0);
    pthread_attr_getstacksize(&attrs, &seen_stack);
    pthread_attr_destroy(&attrs);
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  // At least, not exactly: the system may grant more than was asked for.
  EXPECT_GE(seen_stack, STACK);
}

TEST(ThreadWithStack, AnExceptionFromTheBodyBecomesAnError) {
  auto ran = run_on_thread_with_stack(1024 * 1024, [] { throw std::runtime_error("out of luck"); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "out of luck");
}

}  // namespace
}  // namespace kesta
