#ifndef GEOMFE_VIEWERPAGETEMPLATE_H
#define GEOMFE_VIEWERPAGETEMPLATE_H

namespace geomfe {

// The viewer page with two placeholders: @TITLE@ (HTML-escaped text) and @DATA@ (the JSON
// of the meshes, fields and steps).
extern const char* const kViewerPageTemplate;

} // namespace geomfe

#endif
