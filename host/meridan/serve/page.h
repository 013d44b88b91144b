// The page's files, built into the program from host/meridan/page/ and the distribution's
// Chart.js (embed_page.cmake).
#pragma once

#include <vector>

#include "host/meridan/serve/api.h"

namespace meridan::serve {

std::vector<PageFile> PageFiles();

}  // namespace meridan::serve
