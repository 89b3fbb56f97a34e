// The owner family: each kind gives back what it holds exactly once, moves
// hand it over, and adopt and retain count references differently.
#include "shell/base/owner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quenfold::shell {
namespace {

std::vector<int> g_freed;
void free_value(int* p) {
  g_freed.push_back(*p);
}
using int_owner = unique_handle<int*, &free_value>;

int minus_one() {
  return -1;
}
std::vector<int> g_closed;
void close_descriptor(int fd) {
  g_closed.push_back(fd);
}
using descriptor = unique_handle<int, &close_descriptor, &minus_one>;

TEST(UniqueHandle, FreesOnceWhateverPathTheValueTakes) {
  g_freed.clear();
  int a = 1;
  int b = 2;
  int c = 3;
  {
    int_owner first(&a);
    int_owner second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved from, empty
    EXPECT_TRUE(second);
    second.reset(&b);  // frees a
    int_owner third;
    third = std::move(second);
    int* out_target = &c;
    *third.put() = out_target;  // frees b, then owns c
    int_owner given(&a);
    EXPECT_EQ(given.release(), &a);  // given up, never freed
  }
  EXPECT_EQ(g_freed, (std::vector<int>{1, 2, 3}));
}

TEST(UniqueHandle, AnInvalidValueOtherThanNullIsNeverFreed) {
  g_closed.clear();
  {
    descriptor none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
    descriptor zero(0);  // a real descriptor
    EXPECT_TRUE(zero);
    descriptor failed(-1);
  }
  EXPECT_EQ(g_closed, (std::vector<int>{0}));
}

struct counted {
  int refs = 1;
};
void add_ref(counted* c) {
  ++c->refs;
}
void drop_ref(counted* c) {
  --c->refs;
}
using counted_ptr = ref_ptr<counted, &add_ref, &drop_ref>;

TEST(RefPtr, AdoptTakesTheCallersReferenceAndRetainAddsOne) {
  counted object;  // one reference, the creator's
  {
    const counted_ptr adopted = counted_ptr::adopt(&object);
    EXPECT_EQ(object.refs, 1);
    {
      const counted_ptr retained = counted_ptr::retain(&object);
      EXPECT_EQ(object.refs, 2);
      counted_ptr copy = retained;
      EXPECT_EQ(object.refs, 3);
      counted_ptr moved = std::move(copy);
      EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved from, empty
      EXPECT_EQ(object.refs, 3);
      moved = adopted;  // drops its own, adds one for the copy
      EXPECT_EQ(object.refs, 3);
    }
    EXPECT_EQ(object.refs, 1);
  }
  EXPECT_EQ(object.refs, 0);
  EXPECT_FALSE(counted_ptr::retain(nullptr));
}

TEST(RefPtr, PutDropsTheHeldReferenceFirst) {
  counted old_object;
  counted new_object;
  counted_ptr p = counted_ptr::adopt(&old_object);
  *p.put() = &new_object;
  EXPECT_EQ(old_object.refs, 0);
  EXPECT_EQ(p.get(), &new_object);
  EXPECT_EQ(p.release(), &new_object);
  EXPECT_EQ(new_object.refs, 1);
}

struct event_source {
  std::vector<int> removed;
  void remove_handler(int token) { removed.push_back(token); }
};
void remove_from(event_source* source, int token) {
  source->removed.push_back(-token);
}
using member_token = unique_token<event_source*, int, &event_source::remove_handler>;
using function_token = unique_token<event_source*, int, &remove_from>;

TEST(UniqueToken, RemovesTheRegistrationOnceThroughTheMatchingRemove) {
  event_source source;
  {
    member_token first(&source, 7);
    member_token second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved from, empty
    EXPECT_EQ(second.token(), 7);
    member_token third(&source, 8);
    third = std::move(second);  // removes 8, now holds 7
    function_token other(&source, 9);
    other.reset();
    other.reset();
  }
  EXPECT_EQ(source.removed, (std::vector<int>{8, -9, 7}));
}

}  // namespace
}  // namespace quenfold::shell
