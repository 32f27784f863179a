#!/usr/bin/env bash
# Installs what building and testing Veyra needs on a Debian machine: the
# Debian packages that are missing and the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev uuid-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev
  libglib2.0-bin gsettings-desktop-schemas
  xvfb xauth dbus dbus-x11 webkit2gtk-driver trayer xdotool x11-utils
  dconf-service dconf-gsettings-backend dconf-cli e2fsprogs
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils openbox desktop-file-utils weston
  fonts-noto-cjk
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64 openssl
  clang-format-14 locales
)
# The machine's own Node.js serves where there is one.
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# One query for every package: a run with nothing to install takes no time.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null | awk '/ ok installed$/ { print $1 }' || true)"
missing=()
for package in "${APT_PACKAGES[@]}"; do
  grep -qx "$package" <<<"$installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows tests read a child's output once more in the Chinese locale,
# which Wine takes from LC_ALL; glibc knows only the locales generated.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
