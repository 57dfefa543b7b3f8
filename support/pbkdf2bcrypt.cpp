// Windows: bcrypt's PBKDF2, loaded from the system folder at first use (never imported statically,
// so no bcrypt.dll beside the package is ever taken).
#include <windows.h>

#include "support/pbkdf2.h"
#include "support/syslib.h"

namespace vantrel {

namespace {

using OpenFn = LONG(WINAPI*)(void**, LPCWSTR, LPCWSTR, ULONG);
using CloseFn = LONG(WINAPI*)(void*, ULONG);
using DeriveFn = LONG(WINAPI*)(void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG, ULONG);
constexpr ULONG kHmacFlag = 0x00000008;  // BCRYPT_ALG_HANDLE_HMAC_FLAG

}  // namespace

bool Pbkdf2HmacSha256(const void* password, std::size_t passwordLength, const std::uint8_t* salt,
                      std::size_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::size_t outLength) {
  if (iterations == 0 || outLength == 0) return false;
  const SystemLibrary bcrypt = LoadSystemLibrary("bcrypt.dll");
  const auto open = bcrypt.Proc<OpenFn>("BCryptOpenAlgorithmProvider");
  const auto close = bcrypt.Proc<CloseFn>("BCryptCloseAlgorithmProvider");
  const auto derive = bcrypt.Proc<DeriveFn>("BCryptDeriveKeyPBKDF2");
  if (!open || !close || !derive) return false;
  void* hmac = nullptr;
  if (open(&hmac, L"SHA256", nullptr, kHmacFlag) != 0) return false;
  // bcrypt takes the buffers as writable but does not change them.
  const LONG status = derive(hmac, static_cast<PUCHAR>(const_cast<void*>(password)), static_cast<ULONG>(passwordLength),
                             const_cast<PUCHAR>(salt), static_cast<ULONG>(saltLength), iterations, out,
                             static_cast<ULONG>(outLength), 0);
  close(hmac, 0);
  return status == 0;
}

}  // namespace vantrel
