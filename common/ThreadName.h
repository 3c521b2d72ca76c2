#pragma once
// Names the calling thread as top -H, perf and debuggers show it, so that no
// thread goes by its creator's name. The kernel keeps 15 characters; a
// longer name is cut there.

#include <string>

void NameThisThread(const std::string& name);
