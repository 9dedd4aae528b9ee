// The image store: pictures carried by public messages, kept as one .jpg file each in the images folder under a
// name that cannot be guessed, and read back as base64 for clients that ask for them by that name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// The images folder in effect (the LocalFolder setting), without a trailing separator. The core sets it whenever
// the setting changes, as it sets the data folder; common code never asks the core for it.
void SetImagesFolder(const std::u16string& folder);
std::u16string ImagesFolder();
// Creates the images folder in effect (with its missing parents) when it does not exist; false when it is still
// missing afterwards. Nothing for an empty path.
bool EnsureImagesFolder();

// Stores the bytes as images folder + "\" + name + ".jpg" and returns the name: 32 random upper-case hexadecimal
// digits, followed by "_2", "_2_3", "_2_3_4" when the earlier candidates exist. A folder that has gone is made
// again. Empty on any failure (logged).
std::u16string SaveMessageImage(const uint8_t* bytes, size_t size);
// The same with a given base name instead of the random one (the retry suffixes and failures as above).
std::u16string SaveMessageImageAs(const std::u16string& base_name, const uint8_t* bytes, size_t size);
// The whole file of the named image in base64; empty when the name is not one the store could have made, the file
// does not exist (neither logged) or cannot be read (logged).
std::u16string LoadImageBase64(const std::u16string& name);
// Standard base64 with "=" padding and no line breaks.
std::u16string Base64Encode(const uint8_t* bytes, size_t size);
// The files of the folder whose extension is exactly ".jpg"; 0 for a missing folder.
int32_t CountImageFiles(const std::u16string& folder);
// Removes every *.jpg file of the images folder in one operation: to the recycle bin where the system has one,
// plainly elsewhere. With an owner window the shell asks for confirmation and shows its progress, owned by it.
void ClearImageFolder(void* owner_window = nullptr);

}  // namespace common
