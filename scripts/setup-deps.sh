#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently:
#   1. Debian packages (apt-get, scripts/install-debian-packages.sh), skipped when all are installed,
#      waiting (and saying so) while another package install holds apt's locks;
#   2. npm packages of third_party/ (npm ci --ignore-scripts), skipped when the lock file is unchanged,
#      and the fixes of third_party/patches/ applied to them where they are not yet;
#   3. ONNX Runtime C/C++ headers, unpacked from Debian trixie's libonnxruntime-dev (not installed);
#   4. an ABI-14 GraphQL parser generated from tree-sitter-graphql's grammar.js, cached per machine;
#   5. with --test only: the test-only npm packages of third_party/test/ (oracles, language servers,
#      an MCP client), so that building and running stay light;
#   6. with --fuzz only: clang 16 and its sanitizer and libFuzzer runtimes, for the fuzz build
#      (`make test` builds the harnesses, `make fuzz` runs them).
# Steps 1-3 are required and fail naming what is missing; step 4 only warns (GraphQL then stays
# unsupported and every other language works).
set -euo pipefail

with_test_packages=
with_fuzz_tools=
for arg in "$@"; do
  case "$arg" in
    --test) with_test_packages=1 ;;
    --fuzz) with_fuzz_tools=1 ;;
    *) printf 'usage: %s [--test] [--fuzz]\n' "$0" >&2; exit 2 ;;
  esac
done

# Everything this prints, apt's and npm's progress included, goes to standard error: `make run`
# leaves standard output to the program.
exec 1>&2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tp="$root/third_party"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/larkspindle-build"

say() { printf 'setup-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

debian_packages=(
  cmake ninja-build ccache pkg-config g++ make patch git curl ca-certificates
  libsqlite3-dev sqlite3 nlohmann-json3-dev libyaml-cpp-dev libtomlplusplus-dev libcli11-dev
  libspdlog-dev libfmt-dev libre2-dev libboost-dev libboost-filesystem-dev libonig-dev
  libcurl4-openssl-dev libssl-dev libarchive-dev libzstd-dev libbz2-dev libxxhash-dev libicu-dev
  libhowardhinnant-date-dev libtbb-dev libdtl-dev libjemalloc-dev libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm python3-onnx python3-numpy python3-yaml python3-xxhash python3-networkx
  universal-ctags python3-pygments ripgrep xxhash cflow jq tmux graphviz clangd radon pmccabe time clang-format-14
  debian-archive-keyring
)

# A Python name resolver and the Python trees it judges the stored calls edges of, and clangd 16,
# which reads this project's C++23 sources for the same judgement (bench/call_oracle.py: clang 14
# cannot read libstdc++ 12's std::expected); gopls with the Go toolchain, and the Go modules it
# judges (Debian's golang-*-dev packages ship their sources and tests under /usr/share/gocode);
# only the tests and the bench use them.
if [ -n "$with_test_packages" ]; then
  debian_packages+=(python3-jedi python3-flask python3-werkzeug python3-requests python3-jinja2 python3-click
    clangd-16 gopls golang-go golang-github-go-chi-chi-dev golang-github-spf13-cobra-dev
    golang-github-labstack-echo-dev golang-github-go-playground-validator-v10-dev golang-github-nats-io-go-nats-dev)
fi

# clang 16, not the machine's clang 14: libstdc++ 12's std::expected needs conditionally trivial
# special members, which clang gained in 16. Large, so only for the fuzz build.
if [ -n "$with_fuzz_tools" ]; then debian_packages+=(clang-16 libclang-rt-16-dev); fi

# ---- 1. Debian packages ---------------------------------------------------------------------
bash "$root/scripts/install-debian-packages.sh" "${debian_packages[@]}"

# ---- 2. npm packages ------------------------------------------------------------------------
command -v npm >/dev/null || die "npm not found (Debian package npm)"
# npm ci of the folder $1, skipped while its lock file is the one last installed
npm_ci_if_changed() {
  local dir=$1
  local lock_sum; lock_sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  local stamp="$dir/node_modules/.larkspindle-lock.sha256"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    say "installing npm packages in ${dir#"$root"/} (npm ci --ignore-scripts)"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) \
      || die "npm ci failed in ${dir#"$root"/} (is the npm registry reachable?)"
    echo "$lock_sum" > "$stamp"
  fi
}
npm_ci_if_changed "$tp"
# Fixes to the packages' sources until their makers ship them (third_party/patches/, each with its
# reason). npm ci unpacks the packages afresh, so each patch is applied whenever it is not in place;
# one that fits neither way means the package changed under it.
for fix in "$tp"/patches/*.patch; do
  if patch -d "$tp/node_modules" -p1 -R -f -s --dry-run <"$fix" >/dev/null; then continue; fi
  patch -d "$tp/node_modules" -p1 -f -s --no-backup-if-mismatch <"$fix" >/dev/null \
    || die "third_party/patches/${fix##*/} does not apply to the installed npm packages"
  say "patched the npm packages with third_party/patches/${fix##*/}"
done

# ---- 3. ONNX Runtime headers ----------------------------------------------------------------
ort_inc="$tp/onnxruntime/usr/include/onnxruntime"
debian_mirror() {
  local uri
  uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  [ -n "$uri" ] || return 1
  echo "${uri%/}"
}
# apt-get against Debian trixie through a private configuration under $1; the system's sources,
# lists and package state stay untouched.
apt_trixie() {
  local dir=$1; shift
  local mirror; mirror=$(debian_mirror) || die "no Debian mirror configured for apt (needed for trixie packages)"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$dir/trixie.list"
  apt-get "$@" -o Dir::Etc::SourceList="$dir/trixie.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" -o Dir::State::status=/dev/null \
    -o APT::Install-Recommends=false -o Debug::NoLocking=1 -o APT::Sandbox::User=root
}
trixie_lists_ready=
trixie_update() {
  [ -n "$trixie_lists_ready" ] && return 0
  apt_trixie "$cache/apt" -qq update || die "apt-get update for Debian trixie failed (private list under $cache/apt)"
  trixie_lists_ready=1
}
if [ ! -f "$ort_inc/onnxruntime_cxx_api.h" ]; then
  say "fetching ONNX Runtime headers (Debian trixie libonnxruntime-dev, unpacked, not installed)"
  mkdir -p "$cache/debs"
  if ! ls "$cache"/debs/libonnxruntime-dev_*.deb >/dev/null 2>&1; then
    trixie_update
    (cd "$cache/debs" && apt_trixie "$cache/apt" -qq download libonnxruntime-dev) \
      || die "could not download libonnxruntime-dev from Debian trixie"
  fi
  rm -rf "$tp/onnxruntime"
  dpkg-deb -x "$(ls -t "$cache"/debs/libonnxruntime-dev_*.deb | head -1)" "$tp/onnxruntime"
  [ -f "$ort_inc/onnxruntime_cxx_api.h" ] || die "libonnxruntime-dev did not contain onnxruntime_cxx_api.h"
fi

# ---- 4. GraphQL parser ----------------------------------------------------------------------
# The npm package ships an ABI-9 parser.c that the runtime refuses; its grammar.js is sound. Build the
# tree-sitter CLI 0.22.6 from Debian trixie's Rust source packages (offline cargo) and generate.
graphql_js="$tp/node_modules/tree-sitter-graphql/grammar.js"
graphql_out="$tp/generated/graphql/src"
graphql_key=$(sha256sum "$graphql_js" | cut -c1-16)
graphql_cached="$cache/graphql-$graphql_key/graphql/src"
build_graphql() {
  command -v cargo >/dev/null || { say "warning: cargo not found: GraphQL stays unsupported (needs Rust >= 1.74)"; return 1; }
  local work="$cache/graphql-$graphql_key"
  say "generating the GraphQL parser (tree-sitter CLI from Debian's Rust sources; a few minutes, once per machine)"
  trixie_update
  mkdir -p "$work/debs"
  apt_trixie "$cache/apt" -s install librust-tree-sitter-cli-dev | awk '/^Inst /{print $2}' | grep '^librust-' > "$work/rust-pkgs.txt" \
    || { say "could not list the tree-sitter CLI's Rust source packages in Debian trixie"; return 1; }
  (cd "$work/debs" && apt_trixie "$cache/apt" -qq download $(cat "$work/rust-pkgs.txt")) \
    || { say "could not download the tree-sitter CLI's Rust source packages from Debian trixie"; return 1; }
  rm -rf "$work/root" && mkdir "$work/root"
  for d in "$work"/debs/*.deb; do dpkg-deb -x "$d" "$work/root"; done
  local reg="$work/root/usr/share/cargo/registry"
  rm -rf "$work/cli" && cp -r "$reg/tree-sitter-cli-0.22.6" "$work/cli"
  # dev-dependencies and benches are not packaged, and the binary needs neither
  awk '/^\[/{skip = ($0 ~ /^\[dev-dependencies/ || $0 ~ /^\[\[bench\]\]/)} !skip' "$work/cli/Cargo.toml" > "$work/cli/Cargo.toml.new"
  mv "$work/cli/Cargo.toml.new" "$work/cli/Cargo.toml"
  mkdir -p "$work/cli/.cargo"
  printf '[source.crates-io]\nreplace-with = "debian"\n[source.debian]\ndirectory = "%s"\n[net]\noffline = true\n' "$reg" > "$work/cli/.cargo/config.toml"
  (cd "$work/cli" && CARGO_HOME="$work/cargo-home" CARGO_TARGET_DIR="$work/target" \
     cargo build --release --offline --quiet --bin tree-sitter) > "$work/cargo.log" 2>&1 \
    || { tail -20 "$work/cargo.log" >&2; return 1; }
  rm -rf "$work/graphql" && mkdir "$work/graphql" && cp "$graphql_js" "$work/graphql/grammar.js"
  (cd "$work/graphql" && "$work/target/release/tree-sitter" generate --no-bindings) \
    || { say "tree-sitter generate failed on tree-sitter-graphql's grammar.js"; return 1; }
  # keep only the generated sources; the CLI build is large
  rm -rf "$work/target" "$work/root" "$work/debs" "$work/cli" "$work/cargo-home"
  grep -q '#define LANGUAGE_VERSION 14' "$graphql_cached/parser.c"
}
if [ ! -f "$graphql_out/parser.c" ] || ! cmp -s "$graphql_out/parser.c" "$graphql_cached/parser.c"; then
  if [ -f "$graphql_cached/parser.c" ] || build_graphql; then
    rm -rf "$tp/generated/graphql" && mkdir -p "$tp/generated/graphql"
    cp -r "$graphql_cached" "$graphql_out"
  else
    say "warning: the GraphQL parser could not be generated; GraphQL files will be reported as unsupported"
  fi
fi

# ---- 5. test-only npm packages --------------------------------------------------------------
if [ -n "$with_test_packages" ]; then
  npm_ci_if_changed "$tp/test"
fi
