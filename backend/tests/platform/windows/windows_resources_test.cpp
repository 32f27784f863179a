// The program file's Windows resources, read back from a program that carries
// them the way the program links them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "package_info.hpp"
#include "temp_folder.hpp"
#include "windows/windows_text.hpp"

namespace veyra {
namespace {

// The program file whose resources are read, given by the build as a narrow path and widened once
// for every Windows call below.
const std::wstring CARRIER = platform::to_wide(VEYRA_RESOURCE_CARRIER);

// Asks the size first and then fills a buffer of that size; the result is empty when the file has
// no version resource or the read fails, which the test takes as no resource.
std::vector<unsigned char> version_info() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(CARRIER.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  if (size == 0 || !GetFileVersionInfoW(CARRIER.c_str(), 0, size, info.data())) info.clear();
  return info;
}

std::string version_string(std::vector<unsigned char>& info, const std::wstring& name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  // The block 000004b0 is language neutral in code page 1200, the same pair the Translation value
  // is checked to hold.
  const std::wstring path = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) return "<none>";
  // The length counts characters including the closing null, so one is taken off; a zero length
  // gives an empty string.
  return platform::from_wide(std::wstring_view(value, length > 0 ? length - 1 : 0));
}

TEST(WindowsResources, VersionResource) {
  auto info = version_info();
  ASSERT_FALSE(info.empty()) << "no version resource";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Major and minor fill the high and low words of the most significant DWORD, the patch the high
  // word of the least, and the fourth part stays zero: version 1.2.3 gives 0x00010002 and
  // 0x00030000.
  const DWORD most = (PACKAGE_VERSION_MAJOR << 16) | PACKAGE_VERSION_MINOR, least = PACKAGE_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, most);
  EXPECT_EQ(fixed->dwFileVersionLS, least);
  EXPECT_EQ(fixed->dwProductVersionMS, most);
  EXPECT_EQ(fixed->dwProductVersionLS, least);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one language and code page pair, so exactly one translation is listed.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);  // language neutral
  EXPECT_EQ(translation[1], 1200);    // Unicode

  const std::pair<const wchar_t*, const char*> strings[] = {
      {L"CompanyName", "veyra"},         {L"FileDescription", "Veyra"},        {L"ProductName", "Veyra"},
      {L"FileVersion", PACKAGE_VERSION}, {L"ProductVersion", PACKAGE_VERSION},
  };
  for (const auto& [name, value] : strings) EXPECT_EQ(version_string(info, name), value) << platform::from_wide(name);
}

#pragma pack(push, 2)
// One entry of an icon group resource; packing at two bytes keeps it at 14 bytes, so stepping by
// its size walks the entries as they lie after the group's six-byte header.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bits;
  DWORD size;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, SixPngIconsInOrderTheFirstTheWindowIcon) {
  const HMODULE carrier = LoadLibraryExW(CARRIER.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(carrier, nullptr) << platform::last_error_message();
  const HRSRC group = FindResourceW(carrier, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(carrier, group)));
  WORD count = 0;
  // The group header holds a reserved word, a type word and then the count at offset 4.
  std::memcpy(&count, bytes + 4, sizeof count);
  ASSERT_EQ(count, 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  const std::string ico = testing::read_file(std::filesystem::path(VEYRA_ICONS_DIR) / "icon.ico");
  for (int i = 0; i < 6; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, bytes + 6 + i * sizeof(IconGroupEntry), sizeof entry);
    // A width byte holds at most 255, so 0 stands for 256.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]) << i;
    EXPECT_EQ(entry.bits, 32) << i;
    const HRSRC image = FindResourceW(carrier, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
    ASSERT_NE(image, nullptr) << i;
    const auto* png = static_cast<const char*>(LockResource(LoadResource(carrier, image)));
    const std::string data(png, SizeofResource(carrier, image));
    EXPECT_TRUE(data.starts_with("\x89PNG")) << i;
    if (i == 0) {
      // The same bytes as the first image of icons/icon.ico, the window icon's picture.
      DWORD offset = 0;
      DWORD length = 0;
      // The .ico file has a six-byte header and 16-byte entries; in the first entry the image's
      // length lies at offset 8 and its offset in the file at 12.
      std::memcpy(&length, ico.data() + 6 + 8, 4);
      std::memcpy(&offset, ico.data() + 6 + 12, 4);
      EXPECT_EQ(data, ico.substr(offset, length));
    }
  }
  FreeLibrary(carrier);
}

// The manifest asks for the common controls 6, drawing at each monitor's own
// scale, Windows 10 and 11, and the user's own rights, and the system accepts
// it. (Wine runs every program aware of each monitor's scale, so a run of the
// carrier could not tell.) The program file is of the graphical subsystem.
TEST(WindowsResources, TheManifestAndTheGraphicalSubsystem) {
  const HMODULE carrier = LoadLibraryExW(CARRIER.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(carrier, nullptr) << platform::last_error_message();
  const HRSRC manifest = FindResourceW(carrier, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(carrier, manifest))),
                         SizeofResource(carrier, manifest));
  // The manifest text is copied out before the module is freed, since the locked resource lies in
  // its mapping.
  FreeLibrary(carrier);
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
  // The first and the last occurrence coincide only when the tag appears at most once.
  EXPECT_EQ(text.find("<dependency>"), text.rfind("<dependency>")) << "one dependency only";
  const char* entries[] = {
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
      ">PerMonitorV2, PerMonitor</dpiAwareness>",
      ">true/pm</dpiAware>",
  };
  for (const char* entry : entries) EXPECT_NE(text.find(entry), std::string::npos) << entry;
  EXPECT_EQ(text.find("requireAdministrator"), std::string::npos);
  EXPECT_EQ(text.find("highestAvailable"), std::string::npos);

  // The system reads it whole: a manifest it cannot parse makes no context.
  ACTCTXW request{};
  request.cbSize = sizeof request;
  // This flag makes the system take resource 1 of the carrier as the manifest instead of a
  // separate manifest file.
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = CARRIER.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&request);
  EXPECT_NE(context, INVALID_HANDLE_VALUE) << platform::last_error_message();
  if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);

  const std::string file = testing::read_file(std::filesystem::path(VEYRA_RESOURCE_CARRIER));
  ASSERT_GT(file.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, file.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  // e_lfanew is where the NT headers begin in the file; they are read in the 64-bit layout, whose
  // Subsystem field must name the graphical subsystem.
  std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace veyra
