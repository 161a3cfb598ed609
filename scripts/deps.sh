# Sourced by ./run and ./test: installs the Debian packages the build needs,
# only those that are missing, and the German locale one test reads.

FTOK_PACKAGES=(
  g++ make cmake pkg-config
  libpcre2-dev            # the number pattern
  libzip-dev libexpat1-dev libgsf-1-dev  # the workbook reader (libgsf: the .xls compound file)
  libssl-dev              # the workbook reader's decryption (OpenSSL's libcrypto)
  python3-dev python3-pybind11 pybind11-dev  # the Python module
  qt6-base-dev            # the viewer (brings the offscreen and xcb platform plugins)
  fonts-dejavu-core       # faces for the viewer, its fixed-pitch grid included
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev   # libFuzzer targets
  locales                 # de_DE.UTF-8 for the locale test
  python3-distributed     # formula-scan: Dask cluster
  python3-pil             # formula-scan's test reads the report's screenshot
  python3-tqdm python3-zstandard           # formula-scan: progress bar, compressed parts
  libzstd-dev             # formula-scan's task writes compressed parts
  chromium                # formula-scan's test opens the report headless
  python3-venv python3-pip python3-setuptools python3-wheel python3-build  # pip install . and the sdist, and their test
  python3-networkx        # read_graph's to_networkx test (the module itself does not need it)
  python3-mypy            # the test that the scan package is typed as py.typed says
  python3-xlsxwriter      # test-time workbooks: formula-diff's edit scripts, read_graph's test
  git                     # the pip test copies the checkout's files as git lists them
)

ftok_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ftok_install_missing() {
  local missing=() p
  for p in "${FTOK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    ftok_as_root apt-get update -qq
    ftok_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    echo "Generating the de_DE.UTF-8 locale"
    ftok_as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

# How many compilers run at once: JOBS, or -j N / -jN / --jobs N as the
# first arguments of ./run and ./test (ftok_jobs_option reads them and says
# how many arguments it took); the machine's cores by default.
FTOK_JOBS=${JOBS:-$(nproc)}
ftok_jobs_option() {
  FTOK_JOBS_TAKEN=0
  case "${1:-}" in
    -j|--jobs) FTOK_JOBS=${2:?"$1 needs a number"}; FTOK_JOBS_TAKEN=2 ;;
    -j*) FTOK_JOBS=${1#-j}; FTOK_JOBS_TAKEN=1 ;;
    --jobs=*) FTOK_JOBS=${1#--jobs=}; FTOK_JOBS_TAKEN=1 ;;
  esac
  case "$FTOK_JOBS" in
    ''|*[!0-9]*|0) echo "jobs: a number of at least 1, not '$FTOK_JOBS'" >&2; exit 2 ;;
  esac
}

# Configures $1 with the cmake arguments up to "--", then builds the targets
# after it (every target when none is named).
ftok_build() {
  local dir=$1; shift
  local configure=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${configure[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$FTOK_JOBS" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$FTOK_JOBS"
  fi
}
