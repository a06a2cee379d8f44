// Standard input, output and error open before the program opens anything else. A program
// started with one of them closed (`>&-`) would otherwise get its first file, socket or pipe
// as that descriptor, and a line meant for standard output would land in it (a hardcopy copied
// into its own temporary file). Each one that is closed is opened on /dev/null, 0 for reading,
// 1 and 2 for writing, and remembered, so that a run that needs one (`-o -`) can tell that it
// was closed. Called once at the very start of main, before any thread; not thread-safe.
#pragma once

namespace harkopix {

// False when /dev/null could not be opened for a closed one: the program must not go on, as
// its next open would become that descriptor.
bool open_standard_descriptors();

// Whether `fd` (0, 1 or 2) was closed when open_standard_descriptors() ran.
bool standard_descriptor_was_closed(int fd);

}  // namespace harkopix
