// The wizard's question when running programs hold files that the installation replaces: their
// names, and Retry, "Close them for me" and Cancel. Main thread; modal over owner.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace vantrel {

enum class TInUseChoice { Retry, CloseThem, Cancel };

constexpr const char kInUseQuestion[] = "These applications must be closed before the installation can go on:";
constexpr const char kCloseThem[] = "Close them for me";

TInUseChoice AskFilesInUse(HWND owner, const std::vector<std::string>& programs);

}  // namespace vantrel
