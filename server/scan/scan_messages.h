#pragma once

#include <string_view>

namespace oske::scan {

// The picture reader's refusals, shared by the reader, its route and their tests.
inline constexpr std::string_view IMAGE_REQUIRED = "Nav norādīts attēls (lauks image).";
inline constexpr std::string_view IMAGE_NOT_BASE64 = "Attēla dati nav derīgs base64 teksts.";
inline constexpr std::string_view IMAGE_NOT_PICTURE = "Attēlam jābūt PNG vai JPEG failam.";
inline constexpr std::string_view IMAGE_DAMAGED = "Attēla fails ir bojāts vai nepilnīgs.";
inline constexpr std::string_view IMAGE_TOO_LARGE =
    "Attēls ir pārāk liels: atļauti ne vairāk kā 40 megapikseļi un 20 000 pikseļu katrā malā.";

}  // namespace oske::scan
