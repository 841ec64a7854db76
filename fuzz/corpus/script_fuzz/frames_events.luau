local frames = 0
vesk.on_frame(function()
    frames += 1
    vesk.log("frame", frames, vesk.mode(), vesk.level(), vesk.pause_page())
end)
vesk.on_pad(function(port, report)
    buffer.writeu8(report, 0, 255 - buffer.readu8(report, 0))
end)
vesk.on("mode", function(now, before) print(now, before) end)
vesk.on("level_loaded", function(level) frames = 0 end)
vesk.on("setting", function(key, value) vesk.warn("setting", key, value, vesk.setting(key)) end)
vesk.on("pause_page", function(now, before) end)
