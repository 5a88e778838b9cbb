#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quorlith needs.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # the libFuzzer targets (tools/fuzz.sh, tools/check_fuzz_build.sh)
  clang-14 libclang-rt-14-dev
  # test and benchmark
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libglfw3-dev libimgui-dev libepoxy-dev libegl-dev libgl-dev
  libegl-mesa0 libgl1-mesa-dri libgbm1
  libproj-dev proj-data libshp-dev libtomlplusplus-dev nlohmann-json3-dev
  libcli11-dev libfmt-dev libtbb-dev libdeflate-dev zlib1g-dev
  libmd4c-dev libmd4c-html0-dev libstb-dev libboost-dev libfreetype-dev
  # the desktop's sans-serif font, in which message box texts are measured
  libfontconfig-dev
  # the X error handler of the window's display connection
  libx11-dev libx11-xcb-dev libxcb1-dev
  # full Unicode lower-casing of annotation layer names
  libunistring-dev
  # GDAL: reference in tests and benchmarks, gdaladdo at run time
  gdal-bin libgdal-dev python3-gdal python3-numpy
  # fonts embedded at build time
  fonts-dejavu-core fonts-material-design-icons-iconfont
  # a small CJK font: letters the embedded fonts lack come from a system font (the font tests)
  fonts-wqy-microhei
  # source of the embedded 8 x 8 pixel font (tools/make_pixel_font.py)
  xfonts-base
  # platform helpers at run time: dialogs, link opener
  zenity xdg-utils
  # a display for the program and the screenshot test; pointer input for the shots
  xvfb x11-utils imagemagick xauth xdotool
  # a real window manager for the checks of how the dialogs stand above the window
  openbox
  # screenshot region checks (tools/pixel_check.py)
  python3-pil
  # peer for the annotation ear-cutting tests
  python3-mapbox-earcut
  # the colormap table check (tools/gen_colormaps.py --check)
  python3-matplotlib
  # small font seeds of the font fuzz target (tools/make_font_seeds.py)
  python3-fonttools
  # the XDND drop of tools/drop_check.sh (tools/xdnd_drop.c, built on the fly)
  libx11-dev
  # FAT and exFAT disk images for the saves onto folders that ignore case
  exfatprogs exfat-fuse dosfstools
  # a disk's read errors put into one file's opens and reads of a test's program
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
