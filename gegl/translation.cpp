// The domain's folder: the locale folder of the tree the module sits in, found
// from the module's own path by the install layout (QV_GEGL_LOCALE_FROM_MODULE,
// relative to the module's folder), else the one configured at build time.
#include "gegl/translation.h"

#include <dlfcn.h>
#include <glib.h>
#include <libintl.h>

namespace qv::gegl_op {
namespace {

// A new string, for g_free.
gchar* LocaleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&Translated), &info) != 0 && info.dli_fname) {
        gchar* folder = g_path_get_dirname(info.dli_fname);
        gchar* locale = g_build_filename(folder, QV_GEGL_LOCALE_FROM_MODULE, nullptr);
        g_free(folder);
        if (g_file_test(locale, G_FILE_TEST_IS_DIR)) return locale;
        g_free(locale);
    }
    return g_strdup(QV_GEGL_LOCALE_DIR);
}

}  // namespace

const char* Translated(const char* text) {
    static gsize bound = 0;
    if (g_once_init_enter(&bound)) {
        gchar* folder = LocaleFolder();
        bindtextdomain(QV_GEGL_TEXT_DOMAIN, folder);
        bind_textdomain_codeset(QV_GEGL_TEXT_DOMAIN, "UTF-8");
        g_free(folder);
        g_once_init_leave(&bound, 1);
    }
    return dgettext(QV_GEGL_TEXT_DOMAIN, text);
}

}  // namespace qv::gegl_op
