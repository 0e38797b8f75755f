// The platform's OutputFiles::Entry: what the program knows of one target while it writes it.
#pragma once

#if defined(_WIN32)
#include "output_entry_windows.hpp"
#else
#include "output_entry_posix.hpp"
#endif
