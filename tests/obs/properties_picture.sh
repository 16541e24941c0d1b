#!/usr/bin/env bash
# The picture of the filter's properties in docs/obs.md: OBS Studio itself,
# under Xvfb, with the module installed in a user's own plug-in folder
# (~/.config/obs-studio/plugins/qv-gray/), a picture source with the filter,
# and its Filters dialog opened through OBS's own WebSocket server; the screen
# is grabbed with ffmpeg and cropped to the dialog.
# Usage: properties_picture.sh BUILD OUT.png [LANGUAGE (en-US, ja-JP)]
set -euo pipefail
build=$(realpath "$1") out=$(realpath -m "$2") language=${3:-en-US}
cd "$(dirname "$0")/../.."
source scripts/common.sh
ensure_packages "${QV_OBS_PACKAGES[@]}" python3-websocket ffmpeg xdotool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
config="$HOME/.config/obs-studio"
mkdir -p "$config/plugins/qv-gray/bin/64bit"
cmake --install "$build" --component obs --prefix "$work/prefix" >/dev/null
cp "$(find "$work/prefix" -name qv-gray.so)" "$config/plugins/qv-gray/bin/64bit/"
cp -r "$work/prefix/share/obs/obs-plugins/qv-gray" "$config/plugins/qv-gray/data"
cat > "$config/global.ini" <<INI
[General]
FirstRun=false
Language=$language
EnableAutoUpdates=false
[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=4455
AlertsEnabled=false
AuthRequired=false
ServerPassword=
[BasicWindow]
geometry=AdnQywADAAAAAAAAAAAAAAAABJ8AAAOEAAAAAAAAAAAAAASfAAADhAAAAAAAAAAABQAAAAAAAAAAAAAABJ8AAAOE
INI
"$build/bin/qv-gray" --out-dir "$work/pictures" >/dev/null

cat > "$work/drive.py" <<'PY'
import json, sys, time, websocket
picture, language = sys.argv[1], sys.argv[2]
for attempt in range(120):
    try:
        ws = websocket.create_connection("ws://127.0.0.1:4455", timeout=20)
        break
    except OSError:
        time.sleep(0.5)
else:
    sys.exit("OBS's WebSocket server did not answer")
json.loads(ws.recv())  # Hello
ws.send(json.dumps({"op": 1, "d": {"rpcVersion": 1}}))
json.loads(ws.recv())  # Identified
def request(kind, data):
    ws.send(json.dumps({"op": 6, "d": {"requestType": kind, "requestId": kind, "requestData": data}}))
    while True:
        m = json.loads(ws.recv())
        if m["op"] == 7 and m["d"]["requestId"] == kind:
            if not m["d"]["requestStatus"]["result"]:
                sys.exit(f"{kind}: {m['d']['requestStatus']}")
            return m["d"].get("responseData", {})
scene = request("GetCurrentProgramScene", {})["currentProgramSceneName"]
request("CreateInput", {"sceneName": scene, "inputName": "Picture", "inputKind": "image_source",
                        "inputSettings": {"file": picture}})
name = "灰色抽出" if language == "ja-JP" else "Gray extraction"
request("CreateSourceFilter", {"sourceName": "Picture", "filterName": name, "filterKind": "qv_gray_filter",
                               "filterSettings": {"make_gray": True, "curve": 60}})
request("OpenInputFiltersDialog", {"inputName": "Picture"})
time.sleep(3)
PY

cat > "$work/run.sh" <<SH
set -e
obs --multi --disable-missing-files-check >"$work/obs.log" 2>&1 &
obs=\$!
/usr/bin/python3 "$work/drive.py" "$work/pictures/test-picture.png" "$language"
# The Filters dialog is the newest window; its place and size give the crop.
id=\$(xdotool search --sync --name 'Picture' | tail -1)
xdotool windowraise "\$id" || true
xdotool windowmove --sync "\$id" 40 20 && xdotool windowsize --sync "\$id" 860 900 && xdotool mousemove 1270 1010
sleep 1
eval "\$(xdotool getwindowgeometry --shell "\$id")"
ffmpeg -v error -y -f x11grab -video_size 1280x1024 -i "\$DISPLAY" -frames:v 1 \
  -vf "crop=\$WIDTH:\$HEIGHT:\$X:\$Y" "$out"
kill \$obs; wait \$obs || true
SH
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash -x "$work/run.sh" || { grep -i -E "qv-gray|error|websocket" "$work/obs.log" | tail -30; exit 1; }
echo "wrote $out"
