/* The floor of a second launch: the least a GIO program can do to hand a
 * launch to a running first instance the way Quenfold does. It registers the
 * same GApplication and, when another process owns the name, calls the same
 * Activate("handoff", (sass)) on it and waits for the answer; it never loads
 * a toolkit. Linked against GIO only.
 *
 *   quenfold_bench_handoff APPLICATION-ID ARGUMENT...
 *
 * The launch it hands over is ARGUMENT..., with its working directory and the
 * activation token from the environment, as Quenfold's second instance sends
 * its own arguments. Exit status 0 once the first instance answered, 1 when
 * there is none or the call failed. */
#include <gio/gio.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc < 3 || !g_application_id_is_valid(argv[1])) {
    fputs("usage: quenfold_bench_handoff APPLICATION-ID ARGUMENT...\n", stderr);
    return 2;
  }
  GApplication* app = g_application_new(argv[1], G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* action = g_simple_action_new("handoff", G_VARIANT_TYPE("(sass)"));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  GError* error = NULL;
  int status = 1;
  if (!g_application_register(app, NULL, &error)) {
    fprintf(stderr, "quenfold_bench_handoff: %s\n", error->message);
  } else if (!g_application_get_is_remote(app)) {
    fputs("quenfold_bench_handoff: no first instance is running\n", stderr);
  } else {
    const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
    if (token == NULL || *token == '\0')
      token = g_getenv("DESKTOP_STARTUP_ID");
    char* directory = g_get_current_dir();
    GVariant* launch =
        g_variant_new("(s^as@s)", directory, argv + 2, g_variant_new_string(token ? token : ""));
    GVariantBuilder parameter, platform;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", launch);
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    char* path = g_strconcat("/", argv[1], NULL);
    for (char* c = path; *c != '\0'; ++c) {
      if (*c == '.')
        *c = '/';
      else if (*c == '-')
        *c = '_';
    }
    GVariant* reply = g_dbus_connection_call_sync(
        g_application_get_dbus_connection(app), argv[1], path, "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", "handoff", &parameter, &platform), NULL,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, NULL, &error);
    if (reply != NULL) {
      g_variant_unref(reply);
      status = 0;
    } else {
      fprintf(stderr, "quenfold_bench_handoff: %s\n", error->message);
    }
    g_free(path);
    g_free(directory);
  }
  g_clear_error(&error);
  g_object_unref(action);
  g_object_unref(app);
  return status;
}
