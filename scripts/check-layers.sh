#!/usr/bin/env bash
# The include rules between the folders of app/, from the ground floor up: a folder includes
# only itself and the folders listed for it. Prints every include that breaks a rule and exits 1
# when there is one. Run by `make test`; usage: scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root/app"

declare -A allowed=(
    [core]="core"
    [protocol]="core protocol"
    [store]="core protocol store"
    [remote]="core protocol store remote"
    [domain]="core protocol store remote domain"
    [attachments]="core protocol store remote domain attachments"
    [data]="core protocol store remote domain attachments data"
    [server]="core protocol store remote domain attachments data server"
    [ui]="core protocol store remote domain attachments data ui"
    [shell]="core protocol store remote domain attachments data server ui shell"
)

broken=0
for folder in */; do
    folder="${folder%/}"
    if [[ -z "${allowed[$folder]+set}" ]]; then
        echo "app/$folder: a folder without include rules; add it to scripts/check-layers.sh"
        broken=1
        continue
    fi
    while IFS=: read -r file line text; do
        target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$text")
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            echo "app/$file:$line: $folder may not include $target/ ($text)"
            broken=1
        fi
    done < <(grep -rnE '^#include "[a-z_]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit "$broken"
