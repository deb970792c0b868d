#!/usr/bin/env bash
# Builds the static x86_64-w64-mingw32 libraries the Windows build links against, from Debian's own source
# packages (`apt-get source`, Debian's patches applied), into a prefix outside the clone. The one exception is a
# recipe marked ORIG_ONLY=1 (see orig_only_fallback): the mirror serves no format 1.0 .diff.gz, so such a package is
# built from its upstream tarball, checked against the .dsc.
#
#   scripts/windows-deps.sh                 build every recipe (or resume), print nothing but progress
#   scripts/windows-deps.sh --print-prefix  print the prefix this tree's recipes key to, build nothing
#   scripts/windows-deps.sh NAME...         only make sure the recipes up to and including NAME (e.g. 30-icu) are
#                                           built; the prefix is the same as for all of them
#
# The prefix is $OSKE_WINDOWS_CACHE/<key> (default /var/cache/oske-windows). Its key chains, in recipe order, the
# recipes' shared environment (windows-deps/common.sh and cmake/mingw-w64.cmake), the compiler's version, each
# recipe file and the Debian versions it resolved to (its source package, and the binary packages named on its
# DEBS= line), so a prefix once complete is never changed again and a changed recipe gets a new prefix. A new
# prefix starts as a copy of the longest clean prefix whose chain is a beginning of its own, so a recipe added at
# the end (or changed late in the order) rebuilds only itself and what follows it. Times per recipe go to
# <prefix>/timings.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
recipes_dir="$here/windows-deps"
cache="${OSKE_WINDOWS_CACHE:-/var/cache/oske-windows}"
jobs="${OSKE_WINDOWS_JOBS:-4}"
export HOST=x86_64-w64-mingw32

print_prefix=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --print-prefix) print_prefix=1 ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done

for tool in "$HOST-gcc-posix" "$HOST-g++-posix" apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --windows" >&2; exit 1; }
done

# Debian's source index for the same mirror the system uses, kept in the cache so the system's own apt
# configuration stays as it is.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
mirror="$(grep -rhE '^[[:space:]]*(URIs:|deb[[:space:]])' /etc/apt/sources.list /etc/apt/sources.list.d 2>/dev/null |
  grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ' || true)"
mirror="${mirror:-http://deb.debian.org/debian}"
security="${mirror%/debian*}/debian-security"
suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
cat > "$apt_dir/sources.list.new" <<SOURCES
deb-src ${mirror%/} $suite main
deb-src ${mirror%/} $suite-updates main
deb-src $security $suite-security main
SOURCES
if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list"; then rm -f "$apt_dir"/lists/*Sources*; fi
mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1)
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -n1)" ]; then
  apt-get "${apt_opts[@]}" -q update >&2
fi

# orig_only_fallback DIR: after a download into DIR failed, keeps the upstream tarball alone when that is all the
# mirror lacked: a source package in format 1.0 whose .diff.gz is missing (this mirror serves no .diff.gz at all).
# The .dsc and each tarball it names besides the diff must be there and match the .dsc's SHA-256. Marks DIR
# .orig-only, which the build unpacks without Debian's diff.
orig_only_fallback() {
  local d="$1" dsc name sum
  dsc="$(ls "$d"/*.dsc 2>/dev/null | head -n1)"
  [ -n "$dsc" ] && grep -qx 'Format: 1.0' "$dsc" || return 1
  while read -r sum _ name; do
    case "$name" in *.diff.gz) continue ;; esac
    [ -f "$d/$name" ] && [ "$(sha256sum "$d/$name" | cut -d' ' -f1)" = "$sum" ] || return 1
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\} [0-9]* .*\)/\1/p' "$dsc")
  touch "$d/.orig-only"
}

# fetch_source SOURCE [ORIG_ONLY]: downloads (once) the newest version of a Debian source package that the mirror
# really serves into $cache/sources/SOURCE/VERSION and prints that version. The index can name a version whose
# files the mirror does not hold yet (or any more); the next older one is taken then. With ORIG_ONLY=1 (a recipe
# whose package's Debian diff changes no upstream file) a format 1.0 package whose diff the mirror lacks is taken
# as its upstream tarball.
fetch_source() {
  local v d i j t
  local orig_only="${2:-}"
  local -a vs
  mapfile -t vs < <(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  # Newest first, in Debian's own version order.
  for ((i = 1; i < ${#vs[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${vs[j]}" gt "${vs[j - 1]}" || break
      t="${vs[j]}"; vs[j]="${vs[j - 1]}"; vs[j - 1]="$t"
    done
  done
  for v in "${vs[@]}"; do
    d="$cache/sources/$1/$v"
    if [ -f "$d/.ok" ]; then echo "$v"; return 0; fi
    rm -rf "$d" && mkdir -p "$d"
    if (cd "$d" && apt-get "${apt_opts[@]}" -q source --download-only "$1=$v" >/dev/null 2>&1) ||
      { [ "$orig_only" = 1 ] && orig_only_fallback "$d"; }; then
      touch "$d/.ok"
      echo "$v"
      return 0
    fi
    echo "($1 $v is in the index but not on the mirror)" >&2
    rm -rf "$d"
  done
  echo "no Debian source package $1 could be fetched" >&2
  return 1
}

mapfile -t recipes < <(cd "$recipes_dir" && ls -1 [0-9]*.sh | sed 's/\.sh$//')
needed=${#recipes[@]}
if [ "${#targets[@]}" -gt 0 ]; then
  needed=0
  for t in "${targets[@]}"; do
    printf '%s\n' "${recipes[@]}" | grep -qx "$t" || { echo "no recipe $t" >&2; exit 2; }
    for i in "${!recipes[@]}"; do [ "${recipes[$i]}" = "$t" ] && [ "$i" -ge "$needed" ] && needed=$((i + 1)); done
  done
fi

# The chain: key_i = sha256(key_{i-1}, recipe_i, its versions). Recipes read nothing but their own file, the shared
# environment and the packages they name, so these are all their inputs; this driver only fetches and orders them.
key="$( { cat "$recipes_dir/common.sh" "$here/../cmake/mingw-w64.cmake"; "$HOST-g++-posix" --version | head -n1; } |
  sha256sum | cut -c1-24)"
chain=()
versions=()
unfetched=""
for idx in "${!recipes[@]}"; do
  r="${recipes[$idx]}"
  src="$(sed -n 's/^SOURCE=//p' "$recipes_dir/$r.sh")"
  version=""
  # A source the mirror cannot give ends the chain there: what comes before it is still built.
  if [ -n "$src" ] && ! version="$(fetch_source "$src" "$(sed -n 's/^ORIG_ONLY=//p' "$recipes_dir/$r.sh")")"; then
    unfetched="$r"
    recipes=("${recipes[@]:0:$idx}")
    [ "$needed" -le "$idx" ] && unfetched=""
    [ "$needed" -le "$idx" ] || needed=$idx
    break
  fi
  for deb in $(sed -n 's/^DEBS=//p' "$recipes_dir/$r.sh" | tr -d '"'); do
    version="$version $deb=$(dpkg-query -W -f='${Version}' "$deb" 2>/dev/null)" ||
      { echo "$r needs the Debian package $deb: run scripts/install-deps.sh --windows" >&2; exit 1; }
  done
  key="$( { echo "$key"; cat "$recipes_dir/$r.sh"; echo "$src=$version"; } | sha256sum | cut -c1-24)"
  chain+=("$key")
  versions+=("$version")
done
prefix="$cache/$key"
if [ "$print_prefix" = 1 ]; then echo "$prefix"; exit 0; fi

if [ ! -f "$prefix/.complete" ]; then
  if [ ! -d "$prefix" ]; then
    # Seed from the finished prefix that shares the longest beginning of the chain.
    best=""; best_len=0
    for d in "$cache"/*/; do
      [ -f "$d/.chain" ] && [ ! -f "$d/.dirty" ] || continue
      mapfile -t theirs < "$d/.chain"
      n=${#theirs[@]}
      [ "$n" -le "${#chain[@]}" ] && [ "$n" -gt "$best_len" ] || continue
      [ "${theirs[*]}" = "${chain[*]:0:$n}" ] && { best="${d%/}"; best_len=$n; }
    done
    mkdir -p "$cache/tmp"
    tmp="$(mktemp -d "$cache/tmp/prefix.XXXXXX")"
    if [ -n "$best" ]; then
      echo "starting from $best ($best_len of ${#chain[@]} recipes done)" >&2
      cp -a "$best/." "$tmp/"
      # .pc, .la, CMake and *-config files name the prefix they were installed into.
      grep -rlIZ --exclude=.chain -F "$best" "$tmp" | xargs -0 -r sed -i "s|$best|$prefix|g"
    fi
    # Another run may have made it meanwhile; then its copy stands.
    mv -T "$tmp" "$prefix" 2>/dev/null || rm -rf "$tmp"
  fi
fi

export PREFIX="$prefix" JOBS="$jobs" RECIPES="$recipes_dir"
# One recipe per prefix at a time: a run that needs only the first recipes goes on as soon as they are done, even
# while another run builds later ones.
exec 9> "$prefix.lock"
touch "$prefix/.chain"
for ((i = 0; i < needed; i++)); do
  r="${recipes[$i]}"
  flock -u 9
  flock 9
  mapfile -t done_chain < "$prefix/.chain"
  if [ "${done_chain[$i]:-}" = "${chain[$i]}" ]; then continue; fi
  if [ "${#done_chain[@]}" -gt "$i" ]; then
    echo "prefix $prefix holds a different build of $r; remove it and run again" >&2
    exit 1
  fi
  src="$(sed -n 's/^SOURCE=//p' "$recipes_dir/$r.sh")"
  work="$cache/work/$key/$r"
  rm -rf "$work"
  mkdir -p "$work"
  log="$cache/work/$key/$r.log"
  echo "== $r ${src:+($src ${versions[$i]})}; log in $log" >&2
  start=$(date +%s)
  touch "$work.started"
  # Not an `if ( … )`: errexit is ignored inside a condition, and a failed step must stop the recipe.
  set +e
  (
    set -euo pipefail
    cd "$work"
    if [ -n "$src" ]; then
      # Debian's patches applied, as Debian builds it.
      fetched="$cache/sources/$src/${versions[$i]%% *}"
      if [ -f "$fetched/.orig-only" ]; then
        mkdir -p "$work/source"
        tar -xf "$(ls "$fetched"/*.orig.tar.* | head -n1)" -C "$work/source" --strip-components=1
      else
        dpkg-source -x "$fetched"/*.dsc "$work/source" >/dev/null
      fi
      SRC="$work/source"
    else
      SRC="$work"
    fi
    export SRC WORK="$work"
    # shellcheck source=/dev/null
    . "$recipes_dir/common.sh"
    # shellcheck source=/dev/null
    . "$recipes_dir/$r.sh"
    cd "$SRC"
    build
  ) >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    # A recipe that failed after installing part of itself leaves the prefix usable for a retry of the same
    # recipes, but it never seeds another.
    changed="$(find "$prefix" -mindepth 1 -newer "$work.started" -not -name timings -not -name .chain -print -quit)"
    if [ -n "$changed" ]; then touch "$prefix/.dirty"; fi
    echo "FAILED: $r after $(( $(date +%s) - start )) s; last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
  secs=$(( $(date +%s) - start ))
  printf '%s\t%s\t%ss\n' "$r" "${versions[$i]}" "$secs" >> "$prefix/timings"
  echo "${chain[$i]}" >> "$prefix/.chain"
  rm -rf "$work" "$work.started"
  echo "   $r done in ${secs}s" >&2
done
if [ -n "$unfetched" ]; then
  echo "stopped before $unfetched, whose Debian source could not be fetched; $prefix holds what comes before it" >&2
  exit 1
fi
if [ "$needed" -eq "$(cd "$recipes_dir" && ls -1 [0-9]*.sh | wc -l)" ]; then
  touch "$prefix/.complete"
fi
echo "$prefix"
