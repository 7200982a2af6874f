// Interface identifiers of parameterised Windows Runtime interfaces (an operation or a
// handler over a given result type) are not published one by one: they are a name-based
// UUID (SHA-1, version 5) of the type's signature text in a fixed namespace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lq::win {

// The 16 bytes of a GUID in its text order (as written "xxxxxxxx-xxxx-...").
using GuidBytes = std::array<std::uint8_t, 16>;

std::array<std::uint8_t, 20> sha1(std::string_view data);

// The identifier of a parameterised interface from its signature, e.g.
// "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};rc(Windows.Storage.StorageFile;{...}))".
GuidBytes parameterized_iid(std::string_view signature);

// Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string guid_text(const GuidBytes& g);

// Signature texts.
std::string runtime_class_signature(std::string_view class_name, std::string_view default_interface);
std::string async_operation_signature(std::string_view result_signature);
std::string async_completed_handler_signature(std::string_view result_signature);
std::string vector_view_signature(std::string_view element_signature);

}  // namespace lq::win
