/*
 * Builds the escaped copy in a single pass over the input, so the & of an entity just written is
 * not escaped again.
 */
#include "Markup.h"

namespace geomfe {

std::string EscapeMarkup(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '&')
            escaped += "&amp;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace geomfe
