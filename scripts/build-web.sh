#!/usr/bin/env bash
# Builds the browser client (web/) into a folder: installs its packages from
# web/package-lock.json when they are missing or older than the lock file, type-checks, bundles.
# Usage: build-web.sh <web source folder> <output folder>
set -euo pipefail
web=$1
out=$2
cd "$web"

if ! command -v npm >/dev/null 2>&1; then
  echo "plenk: the browser client needs Node.js and npm to build; 'make deps' installs them." >&2
  exit 1
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  if ! npm ci --no-audit --no-fund --loglevel=error; then
    echo "plenk: could not install the browser client's packages (npm ci in web/)." >&2
    echo "plenk: it needs the npm registry, or a web/node_modules installed from web/package-lock.json." >&2
    exit 1
  fi
  touch node_modules/.package-lock.json
fi

npx --no-install tsc --noEmit -p .
PLENK_WEB_OUT="$out" npx --no-install vite build --logLevel warn

# The page names its script and styles with the MD5 of their bytes (the server's entity tag),
# so a browser may keep them for ever and a new build is never mixed with an old one.
for name in app.js app.css; do
  tag=$(md5sum "$out/$name" | cut -d' ' -f1)
  sed -i "s#\"\./$name\"#\"./$name?v=$tag\"#" "$out/index.html"
  grep -q "\./$name?v=$tag\"" "$out/index.html" || { echo "plenk: index.html does not name $name" >&2; exit 1; }
done
# Compressed once here; the server hands the copy to a browser that accepts gzip.
for name in index.html app.js app.css; do
  gzip -9 -n -c "$out/$name" > "$out/$name.gz"
done
