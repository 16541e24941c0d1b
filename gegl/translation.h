// The GEGL operation's texts in the user's language: its own gettext domain,
// looked up in the locale folder of the tree the module is installed in.
#pragma once

// The text domain of the operation and of its GIMP menu entry (gimp/).
#define QV_GEGL_TEXT_DOMAIN "qv-gray-gegl"

namespace qv::gegl_op {

// text in the user's language (UTF-8), or text itself when there is no
// translation. The first call binds the domain.
const char* Translated(const char* text);

}  // namespace qv::gegl_op
