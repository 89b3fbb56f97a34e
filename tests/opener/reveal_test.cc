// reveal_item_in_dir on real files and folders: each path made absolute and
// checked, items grouped by parent folder, one file-manager request per
// folder, and what a failing folder does to the answer.
#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_tree.h"

namespace quenfold::testing {
namespace {

namespace fs = std::filesystem;
using reveal_call = recording_platform::reveal_call;

// Creates real files in a temp_tree, sends their paths to the program in one call and compares
// both the page's reply and the folder requests the recording platform captured. paths() and
// reveal() build the call, and run_alone() starts a program for it and returns reply and requests
// together. Tests that need a folder to fail set up their own recorder first and hand it in.
constexpr const char* kReveal = "plugin:opener|reveal_item_in_dir";
const bridge_reply kNull{true, "null"};

bridge_call reveal(nlohmann::json args) {
  bridge_call c;
  c.origin = www_origin();
  c.name = kReveal;
  c.args = std::move(args);
  return c;
}

// Yields an object with the single member `paths`, the items as UTF-8 strings in the order given.
nlohmann::json paths(std::initializer_list<fs::path> items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : items)
    list.push_back(utf8(p));
  return {{"paths", std::move(list)}};
}

// Runs one call alone, so the requests it caused are the platform's only ones.
struct single_run {
  std::optional<bridge_reply> reply;
  std::vector<reveal_call> requests;
};
// The default recorder is built anew at each call, so runs that pass none never share requests. A
// recorder passed in must be prepared beforehand, as its failures have to be in place when the
// program starts.
single_run run_alone(bridge_call call, const std::shared_ptr<recording_platform>& platform =
                                           std::make_shared<recording_platform>()) {
  const bridge_call calls[] = {std::move(call)};
  const auto run = run_program(calls, {platform, nullptr});
  EXPECT_EQ(run.status, 0) << run.err;
  // Requests must be made off the main thread. A run that recorded no thread passes this loop
  // unchecked.
  for (const auto& id : platform->threads())
    EXPECT_NE(id, run.main_thread);
  return {run.replies[0], platform->revealed()};
}

void expect_requests(const std::vector<reveal_call>& actual,
                     const std::vector<reveal_call>& expected) {
  // Stops this helper on a size mismatch, since the loop would otherwise index past the shorter
  // list. The calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].folder, expected[i].folder) << i;
    EXPECT_EQ(actual[i].items, expected[i].items) << i;
  }
}

TEST(RevealItemInDir, GroupsItemsByParentFolderInFirstSeenOrder) {
  const temp_tree tree;
  const auto a = tree.file("a.txt");
  const auto b = tree.file("b.txt");
  const auto inner = tree.folder("inner");
  const auto c = tree.file("inner/c.txt");
  // c sits between a and b, so merging only neighbours would give three requests. a opens the
  // root's group, c opens inner's, then b and inner join the root's: inner is an item of one group
  // and the folder of the other.
  const auto got = run_alone(reveal(paths({a, c, b, inner})));
  EXPECT_EQ(got.reply, kNull);
  expect_requests(got.requests, {{tree.root(), {a, b, inner}}, {inner, {c}}});
}

TEST(RevealItemInDir, RelativePathsAreMadeAbsoluteWithoutDotParts) {
  const temp_tree tree;
  const auto r = tree.file("r.txt");
  const auto d = tree.folder("d");
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  const auto got = run_alone(reveal({{"paths", {"r.txt", "./d/"}}}));
  // The working folder belongs to the whole process, so it is put back before the checks and
  // before the tree is removed.
  fs::current_path(before);
  EXPECT_EQ(got.reply, kNull);
  // "./d/" is the folder d inside the working folder, not an item of d.
  expect_requests(got.requests, {{tree.root(), {r, d}}});
}

TEST(RevealItemInDir, EveryPathIsCheckedBeforeAnythingIsShown) {
  const temp_tree tree;
  const auto a = tree.file("a.txt");
  // The text before the NUL names an existing file, so code that cut the string there would
  // wrongly accept it. The count-and-character constructor is needed because a "\0" literal would
  // add nothing.
  const std::string nul = utf8(a) + std::string(1, '\0') + "x";
  // An existing folder, so the refusal comes from its lack of a parent and not from the existence
  // check.
  const fs::path root = fs::current_path().root_path();
  // Arguments of the wrong shape are refused with this prefix, while a well-formed list with an
  // unusable path answers the bare message.
  const std::string prefix = "invalid args `paths` for command `reveal_item_in_dir`: ";
  struct error_case {
    const char* what;
    nlohmann::json args;
    std::string message;
  };
  const error_case cases[] = {
      {"a missing path", paths({a, tree.root() / "nothing"}), "path doesn't exist"},
      {"an empty path", {{"paths", {utf8(a), ""}}}, "cannot make an empty path absolute"},
      {"a path with a NUL",
       {{"paths", {utf8(a), nul}}},
       "strings passed to WinAPI cannot contain NULs"},
      {"the root folder", paths({a, root}), "Path doesn't have a parent: " + utf8(root)},
      {"no paths", nlohmann::json::object(),
       prefix + "command reveal_item_in_dir missing required key paths"},
      {"paths not a list",
       {{"paths", utf8(a)}},
       prefix + "invalid type: string, expected a sequence"},
      {"an item not a string",
       {{"paths", {utf8(a), 7}}},
       prefix + "invalid type: number, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = run_alone(reveal(c.args));
    EXPECT_EQ(got.reply, (bridge_reply{false, c.message}));
    // Several lists begin with the valid a.txt, so an empty record shows that it was not revealed
    // before the later item was refused.
    EXPECT_TRUE(got.requests.empty());
  }
}

TEST(RevealItemInDir, FailingFoldersAnswerOnlyForItemsTheSystemCannotAddress) {
  using kind = shell::opener::reveal_failure::kind;
  const temp_tree tree;
  const auto one = tree.file("one/x.txt");
  const auto two = tree.file("two/y.txt");
  const auto three = tree.file("three/z.txt");
  const auto args = paths({one, two, three});

  // The file manager fails for the first folder: the others are still shown.
  auto manager_fails = std::make_shared<recording_platform>();
  manager_fails->fail_reveal(one.parent_path(), {kind::file_manager, "no file manager"});
  const auto shown = run_alone(reveal(args), manager_fails);
  EXPECT_EQ(shown.reply, kNull);
  // Three counts the failed attempt too: the recorder notes a request even when it answers with a
  // failure.
  EXPECT_EQ(shown.requests.size(), 3u);

  // An item the system cannot address answers its message and stops there.
  auto bad_item = std::make_shared<recording_platform>();
  const std::string message = "Failed to convert path '" + utf8(two) + "' to ITEMIDLIST";
  bad_item->fail_reveal(two.parent_path(), {kind::bad_item, message});
  const auto stopped = run_alone(reveal(args), bad_item);
  EXPECT_EQ(stopped.reply, (bridge_reply{false, message}));
  // Folders one and two were asked for, and three never was. The separate recorder keeps the
  // earlier run's three requests out of this count.
  EXPECT_EQ(stopped.requests.size(), 2u);
}

TEST(RevealItemInDir, AnEmptyListShowsNothing) {
  // An empty list succeeds with null, unlike an absent `paths`, which is refused.
  const auto got = run_alone(reveal({{"paths", nlohmann::json::array()}}));
  EXPECT_EQ(got.reply, kNull);
  EXPECT_TRUE(got.requests.empty());
}

}  // namespace
}  // namespace quenfold::testing
