local lib = require("lib")
local dir = require("dir")
local ok, err = pcall(require, "loop")
vesk.log(lib.value, dir.scale(3), ok, err)
for _, key in {"flag", "count", "speed", "mode", "label", "bind", "none", 5} do
    vesk.log(key, vesk.setting(key))
end
vesk.log(vesk.has("player.jump"), vesk.has("vesk.draw"), vesk.has("nothing"), vesk.ticks_per_second())
vesk.log(vesk.game, vesk.version, vesk.platform, vesk.api, vesk.loader_version, tarnwik.game)
