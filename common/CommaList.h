#pragma once
// The comma-separated lists of the phone link: each part between commas,
// empty parts included ("a,,b" gives "a", "", "b"; "" gives one empty part).

#include <string>
#include <vector>

std::vector<std::string> SplitAtCommas(const std::string& text);
