/* The GEGL operation qv:gray-extraction in GIMP 2.10's Colors menu: a plug-in
 * that registers plug-in-qv-gray-extraction under <Image>/Colors and runs the
 * operation on the active drawable (within the selection, with one undo step),
 * at the drawable's own precision and format, so the pixels are the
 * operation's own. GIMP 2.10 puts only its built-in operations into menus.
 *
 * Its parameters after run-mode, image and drawable are the operation's
 * properties, in their order, read from GEGL when GIMP queries the plug-in:
 * integers, booleans (0 or 1) and list entries (by number) as INT32, doubles as
 * FLOAT. The dialog shows those properties with the operation's own labels and
 * tooltips (in the user's language, through the operation's text domain) and a
 * preview of the drawable. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <locale.h>
#include <string.h>
#include <libintl.h>

/* The procedure's name in GIMP's procedure database. It also serves as the dialog's help id and as
   the key under which save_values and load_values keep the last values. */
#define PROCEDURE "plug-in-qv-gray-extraction"
/* The program name given to gimp_ui_init and the role of the dialog window. */
#define BINARY "qv-gray-extraction"
#define OPERATION "qv:gray-extraction"
/* The same domain the operation translates its labels and descriptions in, so the menu entry and
   the dialog's texts come from one catalogue. */
#define TEXT_DOMAIN "qv-gray-gegl"
/* run-mode, image and drawable. Property i of operation_properties is PDB parameter FIXED_PARAMS +
   i, both in query and in run. */
#define FIXED_PARAMS 3
/* A response id of the dialog's own: run_dialog keeps the window open and restores the defaults
   each time it is returned. */
#define RESPONSE_RESET 1

#define _(text) dgettext (TEXT_DOMAIN, text)
/* Marks a text for the catalogue without translating it, so the procedure database holds the
   English text. */
#define N_(text) (text)

static void query (void);
static void run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                 GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

/* argv[0], used by locale_folder when /proc/self/exe cannot be read. It may be relative or a bare
   name, in which case the configured folder is the likely result. */
static gchar *program_path;

/* The locale folder of the tree the plug-in is installed in
 * (QV_GIMP_LOCALE_FROM_PLUGIN from its folder), else the configured one. */
static gchar *
locale_folder (void)
{
  /* NULL where /proc is absent or the link cannot be read; the plug-in's path then falls back to
     program_path. */
  gchar *self = g_file_read_link ("/proc/self/exe", NULL);
  const gchar *path = self ? self : program_path;
  if (path)
    {
      gchar *folder = g_path_get_dirname (path);
      gchar *locale = g_build_filename (folder, QV_GIMP_LOCALE_FROM_PLUGIN, NULL);
      g_free (folder);
      /* Freed only after g_path_get_dirname, because path may point into self. */
      g_free (self);
      if (g_file_test (locale, G_FILE_TEST_IS_DIR))
        return locale;
      g_free (locale);
    }
  return g_strdup (QV_GIMP_LOCALE_DIR);
}

static void
bind_domain (void)
{
  /* Used by run; query registers the same folder with GIMP through gimp_plugin_domain_register
     instead. */
  gchar *folder = locale_folder ();
  bindtextdomain (TEXT_DOMAIN, folder);
  bind_textdomain_codeset (TEXT_DOMAIN, "UTF-8");
  g_free (folder);
}

/* The operation's properties that map onto PDB values; NULL when GEGL has no
 * such operation. */
static GParamSpec **
operation_properties (guint *count)
{
  GParamSpec **all, **kept;
  guint n = 0, i, k = 0;
  /* Callers take NULL as "operation not installed" and report it, instead of registering or
     running with no parameters. */
  if (!gegl_has_operation (OPERATION))
    return NULL;
  all = gegl_operation_list_properties (OPERATION, &n);
  /* n + 1 zeroed slots keep the array NULL-terminated even when every property is kept. Only the
     array itself is freed below; the specs stay with the operation class. */
  kept = g_new0 (GParamSpec *, n + 1);
  for (i = 0; i < n; i++)
    {
      GType type = G_PARAM_SPEC_VALUE_TYPE (all[i]);
      /* Other value types are left out. Both query and run call this function, so the order of
         what is kept matches the registered parameter order. */
      if (type == G_TYPE_INT || type == G_TYPE_BOOLEAN || G_TYPE_IS_ENUM (type) || type == G_TYPE_DOUBLE)
        kept[k++] = all[i];
    }
  g_free (all);
  *count = k;
  return kept;
}

static void
query (void)
{
  static const GimpParamDef fixed[FIXED_PARAMS] = {
    { GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
    { GIMP_PDB_IMAGE, "image", "Input image (unused)" },
    { GIMP_PDB_DRAWABLE, "drawable", "Input drawable" },
  };
  GimpParamDef *params;
  GParamSpec **properties;
  guint count = 0, i;

  /* The procedure database holds the English texts; GIMP shows the menu
   * entry in the user's language through the text domain. */
  setlocale (LC_ALL, "C");
  /* GEGL must load its modules before gegl_has_operation can find the operation. */
  gegl_init (NULL, NULL);
  properties = operation_properties (&count);
  if (!properties)
    {
      g_message ("GEGL has no operation %s: install qv-gray.so where GEGL finds its modules", OPERATION);
      return;
    }
  params = g_new0 (GimpParamDef, FIXED_PARAMS + count);
  /* The three fixed definitions come first; the property definitions follow from index
     FIXED_PARAMS. */
  memcpy (params, fixed, sizeof fixed);
  for (i = 0; i < count; i++)
    {
      GParamSpec *p = properties[i];
      GType type = G_PARAM_SPEC_VALUE_TYPE (p);
      gchar *range = NULL;
      if (type == G_TYPE_INT)
        range = g_strdup_printf (" (%d..%d)", G_PARAM_SPEC_INT (p)->minimum, G_PARAM_SPEC_INT (p)->maximum);
      else if (type == G_TYPE_BOOLEAN)
        range = g_strdup (" (0 or 1)");
      else if (G_TYPE_IS_ENUM (type))
        {
          /* The list is written as " { nick (value), nick (value) }". The leading "" for the first
             entry and "," for the rest give the commas only between entries. */
          GEnumClass *e = G_PARAM_SPEC_ENUM (p)->enum_class;
          GString *s = g_string_new (" {");
          guint v;
          for (v = 0; v < e->n_values; v++)
            g_string_append_printf (s, "%s %s (%d)", v ? "," : "", e->values[v].value_nick, e->values[v].value);
          g_string_append (s, " }");
          range = g_string_free (s, FALSE);
        }
      /* Doubles go as FLOAT and everything else as INT32, matching how set_property reads each
         type. */
      params[FIXED_PARAMS + i].type = type == G_TYPE_DOUBLE ? GIMP_PDB_FLOAT : GIMP_PDB_INT32;
      params[FIXED_PARAMS + i].name = (gchar *) g_param_spec_get_name (p);
      params[FIXED_PARAMS + i].description = g_strconcat (g_param_spec_get_blurb (p), range ? range : "", NULL);
      g_free (range);
    }

  {
    gchar *folder = locale_folder ();
    /* Lets GIMP show the menu label and the blurb in the user's language from the plug-in's
       catalogue. */
    gimp_plugin_domain_register (TEXT_DOMAIN, folder);
    g_free (folder);
  }
  gimp_install_procedure (PROCEDURE,
                          N_("Find the gray parts of the picture: paint them black, the rest white, or take out their colour"),
                          gegl_operation_get_key (OPERATION, "description"),
                          "The qv_gray developers", "The qv_gray developers", "2026",
                          N_("_Gray Extraction..."), "RGB*, GRAY*", GIMP_PLUGIN,
                          FIXED_PARAMS + count, 0, params, NULL);
  /* Puts the entry into the Colors menu. GIMP 2.10 only lists its own operations there. */
  gimp_plugin_menu_register (PROCEDURE, "<Image>/Colors");
}

/* ---- values */

static gboolean
set_property (GObject *config, GParamSpec *p, const GimpParam *param)
{
  GValue value = G_VALUE_INIT;
  GType type = G_PARAM_SPEC_VALUE_TYPE (p);
  gboolean ok;
  g_value_init (&value, type);
  /* The GimpParam field read follows the same type split query used when registering the
     parameter. */
  if (type == G_TYPE_DOUBLE)
    g_value_set_double (&value, param->data.d_float);
  else if (type == G_TYPE_BOOLEAN)
    g_value_set_boolean (&value, param->data.d_int32 != 0);
  else if (G_TYPE_IS_ENUM (type))
    g_value_set_enum (&value, param->data.d_int32);
  else
    g_value_set_int (&value, param->data.d_int32);
  /* validation changes a value outside the range or list: refuse it */
  ok = !g_param_value_validate (p, &value) &&
       !(type == G_TYPE_BOOLEAN && param->data.d_int32 != 0 && param->data.d_int32 != 1);
  if (ok)
    g_object_set_property (config, g_param_spec_get_name (p), &value);
  g_value_unset (&value);
  return ok;
}

/* The last values, kept by GIMP for the session: "name=value" lines. */
static void
save_values (GObject *config, GParamSpec **properties, guint count)
{
  GString *text = g_string_new (NULL);
  guint i;
  for (i = 0; i < count; i++)
    {
      GValue value = G_VALUE_INIT;
      GValue shown = G_VALUE_INIT;
      g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (properties[i]));
      g_object_get_property (config, g_param_spec_get_name (properties[i]), &value);
      /* g_ascii_dtostr writes a '.' whatever the locale, so g_ascii_strtod in load_values reads
         the value back. */
      if (G_VALUE_HOLDS_DOUBLE (&value))
        {
          gchar number[G_ASCII_DTOSTR_BUF_SIZE];
          g_string_append_printf (text, "%s=%s\n", g_param_spec_get_name (properties[i]),
                                  g_ascii_dtostr (number, sizeof number, g_value_get_double (&value)));
        }
      else
        {
          /* Enums are stored as their number and booleans as 0 or 1, the same INT32 form the PDB
             uses. */
          g_value_init (&shown, G_TYPE_INT);
          if (G_VALUE_HOLDS_ENUM (&value))
            g_value_set_int (&shown, g_value_get_enum (&value));
          else if (G_VALUE_HOLDS_BOOLEAN (&value))
            g_value_set_int (&shown, g_value_get_boolean (&value));
          else
            g_value_set_int (&shown, g_value_get_int (&value));
          g_string_append_printf (text, "%s=%d\n", g_param_spec_get_name (properties[i]), g_value_get_int (&shown));
          g_value_unset (&shown);
        }
      g_value_unset (&value);
    }
  /* len + 1 stores the terminating NUL with the text. */
  gimp_set_data (PROCEDURE, text->str, text->len + 1);
  g_string_free (text, TRUE);
}

static void
load_values (GObject *config, GParamSpec **properties, guint count)
{
  gint size = gimp_get_data_size (PROCEDURE);
  gchar *text, **lines, **line;
  /* Zero or less means nothing has been saved this session, so the properties keep their defaults. */
  if (size <= 0)
    return;
  /* One spare zeroed byte keeps the text terminated even if the stored data lacks its NUL. */
  text = g_malloc0 (size + 1);
  gimp_get_data (PROCEDURE, text);
  /* The split after the final '\n' yields an empty last line; it has no '=' and is skipped. */
  lines = g_strsplit (text, "\n", -1);
  for (line = lines; *line; line++)
    {
      gchar *equals = strchr (*line, '=');
      guint i;
      if (!equals)
        continue;
      *equals = '\0';
      for (i = 0; i < count; i++)
        {
          if (strcmp (*line, g_param_spec_get_name (properties[i])) == 0)
            {
              GimpParam param;
              if (G_PARAM_SPEC_VALUE_TYPE (properties[i]) == G_TYPE_DOUBLE)
                param.data.d_float = g_ascii_strtod (equals + 1, NULL);
              else
                param.data.d_int32 = (gint32) g_ascii_strtoll (equals + 1, NULL, 10);
              /* Stored values pass the same validation as PDB arguments, so out-of-range values
                 are dropped and the default stays. */
              set_property (config, properties[i], &param);
            }
        }
    }
  g_strfreev (lines);
  g_free (text);
}

/* ---- the dialog */

typedef struct
{
  gint32 drawable;
  /* The operation node, fed by the drawable's buffer; the preview renders its output. */
  GeglNode *operation;
  /* The node's GeglOperation object itself. The widgets bind to its properties, and setting them
     changes what the node renders. */
  GObject *config;
  GParamSpec **properties;
  guint count;
  GtkWidget *preview;
} Dialog;

/* The drawable's own model at 8 bits, what the preview draws. */
static const Babl *
preview_format (gint32 drawable)
{
  const gchar *name;
  /* The preview draws the drawable's own channels, so a gray drawable is rendered as Y' and not
     R'G'B'. */
  if (gimp_drawable_is_gray (drawable))
    name = gimp_drawable_has_alpha (drawable) ? "Y'A u8" : "Y' u8";
  else
    name = gimp_drawable_has_alpha (drawable) ? "R'G'B'A u8" : "R'G'B' u8";
  return babl_format_with_space (name, gimp_drawable_get_format (drawable));
}

static void
draw_preview (GimpPreview *preview, Dialog *dialog)
{
  const Babl *format = preview_format (dialog->drawable);
  gint bpp = babl_format_get_bytes_per_pixel (format);
  gint x, y, width, height;
  guchar *pixels;
  gimp_preview_get_position (preview, &x, &y);
  gimp_preview_get_size (preview, &width, &height);
  /* width * bpp per row with no padding, which is what GEGL_AUTO_ROWSTRIDE gives and what
     gimp_preview_draw_buffer is told below. */
  pixels = g_new (guchar, (gsize) width * height * bpp);
  /* Renders the visible area through the whole graph at full scale, not the drawable's stored
     pixels. */
  gegl_node_blit (dialog->operation, 1.0, GEGL_RECTANGLE (x, y, width, height), format, pixels,
                  GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  gimp_preview_draw_buffer (preview, pixels, width * bpp);
  g_free (pixels);
}

static void
property_changed (GObject *config, GParamSpec *pspec, Dialog *dialog)
{
  /* Every property notification marks the preview stale; its "invalidated" signal then calls
     draw_preview. */
  gimp_preview_invalidate (GIMP_PREVIEW (dialog->preview));
}

static void
reset_values (Dialog *dialog)
{
  guint i;
  for (i = 0; i < dialog->count; i++)
    {
      GValue value = G_VALUE_INIT;
      g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (dialog->properties[i]));
      g_param_value_set_default (dialog->properties[i], &value);
      /* Each change emits "notify", so the widgets and the preview follow the reset. */
      g_object_set_property (dialog->config, g_param_spec_get_name (dialog->properties[i]), &value);
      g_value_unset (&value);
    }
}

static gboolean
run_dialog (Dialog *dialog)
{
  GtkWidget *window, *box, *table, *label;
  guint i, row = 0;
  gint response;
  const gchar *title = gegl_operation_get_key (OPERATION, "title");

  /* The button labels come from libgimp's domain, so they appear in the user's language. */
  window = gimp_dialog_new (title, BINARY, NULL, 0, gimp_standard_help_func, PROCEDURE,
                            g_dgettext ("gimp20-libgimp", "_Reset"), RESPONSE_RESET,
                            g_dgettext ("gimp20-libgimp", "_Cancel"), GTK_RESPONSE_CANCEL,
                            g_dgettext ("gimp20-libgimp", "_OK"), GTK_RESPONSE_OK, NULL);
  gtk_dialog_set_alternative_button_order (GTK_DIALOG (window), RESPONSE_RESET, GTK_RESPONSE_OK,
                                           GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient (GTK_WINDOW (window));
  gimp_help_set_help_data (window, gegl_operation_get_key (OPERATION, "description"), NULL);

  box = gtk_vbox_new (FALSE, 12);
  gtk_container_set_border_width (GTK_CONTAINER (box), 12);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (window))), box, TRUE, TRUE, 0);

  dialog->preview = gimp_drawable_preview_new_from_drawable_id (dialog->drawable);
  gtk_box_pack_start (GTK_BOX (box), dialog->preview, TRUE, TRUE, 0);
  g_signal_connect (dialog->preview, "invalidated", G_CALLBACK (draw_preview), dialog);

  /* Three columns: a scale entry takes all of them, a check button spans them, and a combo takes
     columns 1 and 2 beside its label. */
  table = gtk_table_new (dialog->count, 3, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (table), 6);
  gtk_table_set_row_spacings (GTK_TABLE (table), 4);
  gtk_box_pack_start (GTK_BOX (box), table, FALSE, FALSE, 0);
  for (i = 0; i < dialog->count; i++, row++)
    {
      GParamSpec *p = dialog->properties[i];
      const gchar *name = g_param_spec_get_name (p);
      GType type = G_PARAM_SPEC_VALUE_TYPE (p);
      if (type == G_TYPE_INT || type == G_TYPE_DOUBLE)
        {
          /* Step 1 and page 10. Doubles show two decimals and integers none. */
          gimp_prop_scale_entry_new (dialog->config, name, GTK_TABLE (table), 0, row, g_param_spec_get_nick (p),
                                     1.0, 10.0, type == G_TYPE_DOUBLE ? 2 : 0, FALSE, 0.0, 0.0);
        }
      else if (type == G_TYPE_BOOLEAN)
        {
          GtkWidget *button = gimp_prop_check_button_new (dialog->config, name, g_param_spec_get_nick (p));
          gtk_table_attach (GTK_TABLE (table), button, 0, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
          gtk_widget_show (button);
        }
      else
        {
          /* Only enums reach this branch, since operation_properties keeps nothing but int,
             boolean, enum and double. */
          GtkWidget *combo = gimp_prop_enum_combo_box_new (dialog->config, name, 0, 0);
          label = gimp_table_attach_aligned (GTK_TABLE (table), 0, row, g_param_spec_get_nick (p), 0.0, 0.5,
                                             combo, 2, FALSE);
          gimp_help_set_help_data (combo, g_param_spec_get_blurb (p), NULL);
          gimp_help_set_help_data (label, g_param_spec_get_blurb (p), NULL);
        }
    }
  /* Connected after the widgets are built, so creating them does not trigger redraws. */
  g_signal_connect (dialog->config, "notify", G_CALLBACK (property_changed), dialog);

  gtk_widget_show_all (window);
  /* Any response other than Reset, including closing the window, ends the loop; only OK counts as
     accepted. */
  while ((response = gimp_dialog_run (GIMP_DIALOG (window))) == RESPONSE_RESET)
    reset_values (dialog);
  gtk_widget_destroy (window);
  return response == GTK_RESPONSE_OK;
}

/* ---- the work */

static void
apply (gint32 drawable, GeglNode *operation)
{
  gint x, y, width, height;
  GeglBuffer *shadow;
  /* FALSE when the selection and the drawable do not overlap; the drawable is then left untouched. */
  if (!gimp_drawable_mask_intersect (drawable, &x, &y, &width, &height))
    return;
  gimp_progress_init (gegl_operation_get_key (OPERATION, "title"));
  shadow = gimp_drawable_get_shadow_buffer (drawable);
  /* Renders only the selection's bounding box into the shadow buffer. */
  gegl_node_blit_buffer (operation, shadow, GEGL_RECTANGLE (x, y, width, height), 0, GEGL_ABYSS_NONE);
  g_object_unref (shadow);
  /* TRUE pushes an undo step. Merging the shadow limits the change to the selection. */
  gimp_drawable_merge_shadow (drawable, TRUE);
  gimp_drawable_update (drawable, x, y, width, height);
  gimp_progress_update (1.0);
}

static void
run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
  /* Static because GIMP reads the return values after run has returned. */
  static GimpParam values[1];
  GimpRunMode run_mode = param[0].data.d_int32;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  /* Zeroed so the cleanup at the end is correct on every path, including a missing operation. */
  Dialog dialog = { 0 };
  GeglBuffer *buffer = NULL;
  GeglNode *graph = NULL;
  guint i;

  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;

  bind_domain ();
  /* The dialog's texts are the operation's, made in the user's language when
   * GEGL first builds the operation: the locale is set before that. */
  if (run_mode == GIMP_RUN_INTERACTIVE)
    gimp_ui_init (BINARY, TRUE);
  gegl_init (NULL, NULL);
  /* Without this, GIMP would hand the plug-in 8-bit data instead of the drawable's own precision
     and format. */
  gimp_plugin_enable_precision ();

  dialog.drawable = param[2].data.d_drawable;
  dialog.properties = operation_properties (&dialog.count);
  if (!dialog.properties)
    {
      status = GIMP_PDB_EXECUTION_ERROR;
      g_message ("GEGL has no operation %s: install qv-gray.so where GEGL finds its modules", OPERATION);
    }
  else
    {
      GeglNode *source;
      buffer = gimp_drawable_get_buffer (dialog.drawable);
      graph = gegl_node_new ();
      /* Feeds the drawable's buffer into the operation; the same graph serves both the preview and
         apply. */
      source = gegl_node_new_child (graph, "operation", "gegl:buffer-source", "buffer", buffer, NULL);
      dialog.operation = gegl_node_new_child (graph, "operation", OPERATION, NULL);
      gegl_node_link (source, dialog.operation);
      dialog.config = G_OBJECT (gegl_node_get_gegl_operation (dialog.operation));
    }

  if (status == GIMP_PDB_SUCCESS)
    {
      switch (run_mode)
        {
        case GIMP_RUN_INTERACTIVE:
          load_values (dialog.config, dialog.properties, dialog.count);
          if (!run_dialog (&dialog))
            status = GIMP_PDB_CANCEL;
          break;
        case GIMP_RUN_NONINTERACTIVE:
          /* The argument count must match what query registered. A call made against a different
             set of properties is refused rather than misread. */
          if (nparams != (gint) (FIXED_PARAMS + dialog.count))
            status = GIMP_PDB_CALLING_ERROR;
          /* Stops at the first refused value. The properties set before it are not used, because
             status is no longer success. */
          for (i = 0; status == GIMP_PDB_SUCCESS && i < dialog.count; i++)
            if (!set_property (dialog.config, dialog.properties[i], &param[FIXED_PARAMS + i]))
              status = GIMP_PDB_CALLING_ERROR;
          break;
        case GIMP_RUN_WITH_LAST_VALS:
          /* With no saved values this session, the defaults are used. */
          load_values (dialog.config, dialog.properties, dialog.count);
          break;
        }
    }

  if (status == GIMP_PDB_SUCCESS)
    {
      apply (dialog.drawable, dialog.operation);
      if (run_mode != GIMP_RUN_NONINTERACTIVE)
        gimp_displays_flush ();
      /* Only an accepted interactive run updates the last values; noninteractive arguments never
         overwrite them. */
      if (run_mode == GIMP_RUN_INTERACTIVE)
        save_values (dialog.config, dialog.properties, dialog.count);
    }

  if (graph)
    g_object_unref (graph);
  if (buffer)
    g_object_unref (buffer);
  g_free (dialog.properties);
  /* Called after the graph and buffer are released, since they are GEGL objects. */
  gegl_exit ();
  values[0].data.d_status = status;
}

int
main (int argc, char *argv[])
{
  /* Kept for locale_folder, which may run in query or run before any other path is known. */
  program_path = argc > 0 ? argv[0] : NULL;
  return gimp_main (&PLUG_IN_INFO, argc, argv);
}
