// Why a file the window asked for (an export, the converted recording, the
// favorites) could not be written, in words for the user: the writers report
// only that they failed, and the reason is read from the place afterwards.
//
// Thread contract: a free function that only looks at the file system; any
// thread but an audio one.
#pragma once

#include <string>

namespace parlune::ui {

// One clause, no capital and no full stop: "the folder /x cannot be written
// to (Permission denied)", "the disk is full", ... When the place looks
// writable, says the file could not be written completely.
std::string whyNotWritten(const std::string& path);

}  // namespace parlune::ui
