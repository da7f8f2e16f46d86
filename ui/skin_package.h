// The skin package linked into the program (a 7z archive built from resources/).
#pragma once

#include <cstddef>

const void* skinPackageData();
std::size_t skinPackageSize();
