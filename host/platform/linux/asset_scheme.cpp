/*
 * Serves the page's files to WebKit out of a table in memory. Registration gives WebKit the
 * table's address, and each request looks its path up there and finishes with either an error or a
 * stream of the bytes.
 */
#include "platform/linux/asset_scheme.h"

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell_core.h"

namespace moravel::platform {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const manifest::EmbeddedAssetTable*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto result = manifest::lookup_asset(assets, path ? path : "/");
    if (auto* error = std::get_if<std::string>(&result)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error->c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto& asset = std::get<manifest::ServedAsset>(result);
    // Read before the move below, which may leave asset.bytes empty.
    const gsize size = asset.bytes.size();
    // On the heap because WebKit may read the stream after this function returns; the GBytes
    // deletes the vector with its last reference.
    auto* owned = new std::vector<std::uint8_t>(std::move(asset.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only our own references go: the request keeps the response, which keeps the stream and its
    // bytes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const manifest::EmbeddedAssetTable& assets) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, shell::kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kPageScheme);
    // The const_cast only fits the gpointer parameter, as serve_asset reads the table as const; no
    // destroy callback, since WebKit does not own it.
    webkit_web_context_register_uri_scheme(context, shell::kPageScheme, serve_asset,
                                           const_cast<manifest::EmbeddedAssetTable*>(&assets), nullptr);
}

}  // namespace moravel::platform
