#pragma once
// Running a piece of a test without root's rights. CI runs as root, for whom
// every folder is writable; a test of what happens when a folder cannot be
// written would otherwise never run there.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

// Runs `body` as an ordinary user and gives what it returned. Unprivileged
// already: in this process. As root: in a forked child that gives the
// `reachable` folders (everything in them) to the user "nobody" and then
// drops to that user for good; its answer comes back through a pipe. The
// child shares nothing with the test afterwards but the file system and the
// loopback servers the test runs.
std::string as_unprivileged_user(const std::function<std::string()>& body,
                                 const std::vector<std::filesystem::path>& reachable);

}  // namespace kv::test
