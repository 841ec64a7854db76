local fz = require("fz")
vesk.log("module:", fz.name, pcall(require, "main"))
vesk.on_frame(function()
    fz.count += 1
end)
vesk.hook("player.jump", fz.jump)
--@module
local m = {name = "fz", count = 0}
function m.jump(original, height, speed)
    return original(height + m.count, speed)
end
vesk.on("mode", function(now) m.name = now end)
return m
