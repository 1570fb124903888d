# Sourced by build-windows and test: where the Windows SDK tarball is looked for, and how to get it.

# windows_sdk_tarball REPO: the tarball's path, in ORVESSA_WINDOWS_SDK (a directory) or else in
# ../shared/windows-sdk beside the repository.
windows_sdk_tarball() {
    realpath -m "${ORVESSA_WINDOWS_SDK:-$1/../shared/windows-sdk}/orvessa-win64-sdk.tar.xz"
}

# windows_sdk_help: what the SDK is and how to get one, indented, for a message about its absence.
windows_sdk_help() {
    cat <<'TEXT'
  The Windows build and its tests under Wine need the mingw-w64 SDK, orvessa-win64-sdk.tar.xz
  (Qt 6.4.2 static, libcurl with Schannel, zlib, bzip2, liblzma). Put it in ../shared/windows-sdk/
  beside the repository, or set ORVESSA_WINDOWS_SDK to the folder that holds it;
  scripts/build-windows-sdk rebuilds it from Debian's source packages.
TEXT
}
