/* What a desktop's launcher does before it starts a program: asks the compositor for an xdg-activation token
   for the program's application id, prints it, and the program gets it in XDG_ACTIVATION_TOKEN. */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

/* Bound in `announced` during the first roundtrip. It stays null when the compositor offers no
   activation global, which main reports as exit code 2. */
static struct xdg_activation_v1* activation;
/* Filled by `granted`. An empty first byte means no token has come yet, which is what main's
   dispatch loop waits on. snprintf cuts a longer token to 511 characters. */
static char token[512];

static void announced(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    /* Binds version 1, whatever version the compositor announces. */
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void withdrawn(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {announced, withdrawn};

static void granted(void* data, struct xdg_activation_token_v1* request, const char* given) {
    (void)data;
    (void)request;
    snprintf(token, sizeof token, "%s", given);
}

static const struct xdg_activation_token_v1_listener tokenListener = {granted};

int main(int argc, char** argv) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) return 1;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    /* One roundtrip delivers the registry's globals, so `activation` is settled by the time it is
       checked. */
    wl_display_roundtrip(display);
    if (!activation) return 2;
    struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &tokenListener, NULL);
    /* Without an argument the request is committed with no application id. */
    if (argc > 1) xdg_activation_token_v1_set_app_id(request, argv[1]);
    xdg_activation_token_v1_commit(request);
    /* Dispatches events until the token arrives or dispatching fails. A failure leaves `token`
       empty, which gives exit code 3. */
    while (!token[0] && wl_display_dispatch(display) != -1) {
    }
    if (!token[0]) return 3;
    printf("%s\n", token);
    wl_display_disconnect(display);
    return 0;
}
