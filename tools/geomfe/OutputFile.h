#ifndef GEOMFE_OUTPUTFILE_H
#define GEOMFE_OUTPUTFILE_H

#include "Outcome.h"

#include <functional>
#include <string>

namespace geomfe {

// Writes an output file whole or not at all: `write` fills a temporary file beside `path`
// (same folder, same extension, so that format detection by extension still works) and
// returns false on failure; the temporary file is then renamed to `path`, or removed.
Outcome CommitFile(const std::string& path, const std::function<bool(const std::string&)>& write);

// Writes `text` to `path` through CommitFile.
Outcome CommitText(const std::string& path, const std::string& text);

} // namespace geomfe

#endif
