#ifndef GEOMFE_MARKUP_H
#define GEOMFE_MARKUP_H

#include <string>

namespace geomfe {

// `text` with <, >, & and " written as entities, for SVG and HTML text and attributes.
std::string EscapeMarkup(const std::string& text);

} // namespace geomfe

#endif
