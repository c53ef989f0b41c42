// The stub's own resources on the host: its string table and the texts of
// its progress window, in English and German.
// The texts are the resource script's own (resources/stub_texts.h), already
// UTF-8, as every text the stub hands to the platform layer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/dialog_services.h"
#include "platform/host/host_dialogs.h"
#include "resources/resource_ids.h"
#include "resources/stub_texts.h"

namespace platform {
namespace host {
namespace {

struct StringEntry {
  std::uint32_t id;
  const char* english;
  const char* german;
};

// Every message of the string table, from the list the resource script reads.
#define TAVO_STRING_ENTRY(id, english, german) {id, english, german},
constexpr StringEntry kStrings[] = {TAVO_STUB_STRINGS(TAVO_STRING_ENTRY)};
#undef TAVO_STRING_ENTRY

struct LanguageSetting {
  std::mutex mutex;
  std::optional<Language> language;
};

// Never destroyed: threads that outlive main may still load strings.
LanguageSetting& Setting() {
  static auto* setting = new LanguageSetting();
  return *setting;
}

Language LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("de") ? Language::German : Language::English;
  }
  return Language::English;
}

}  // namespace

Language UserLanguage() {
  {
    std::lock_guard lock(Setting().mutex);
    if (Setting().language) return *Setting().language;
  }
  return LanguageFromEnvironment();
}

void SetLanguage(std::optional<Language> language) {
  std::lock_guard lock(Setting().mutex);
  Setting().language = language;
}

ProgressWindowTexts ProgressWindowTemplate() {
  if (UserLanguage() == Language::German)
    return {TAVO_TEXT_PROGRESS_CAPTION_DE, TAVO_TEXT_PROGRESS_LINE_DE};
  return {TAVO_TEXT_PROGRESS_CAPTION_EN, TAVO_TEXT_PROGRESS_LINE_EN};
}

}  // namespace host

int LoadStringA(InstanceHandle, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto entry = std::find_if(std::begin(host::kStrings), std::end(host::kStrings),
                                  [id](const host::StringEntry& e) { return e.id == id; });
  if (entry == std::end(host::kStrings)) return 0;
  const char* text =
      host::UserLanguage() == host::Language::German ? entry->german : entry->english;
  // Like Windows: as much as fits in size - 1 characters, always terminated.
  const std::size_t length = std::min(std::strlen(text), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace platform
