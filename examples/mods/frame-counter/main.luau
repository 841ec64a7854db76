local frames = 0

vesk.on_frame(function()
    frames += 1
    if frames % 30 == 0 then
        vesk.log("frames:", frames, "mode:", vesk.mode(), "level:", vesk.level())
    end
end)

vesk.on("level_loaded", function(level)
    frames = 0
    vesk.log("level", level, "loaded at", vesk.ticks_per_second(), "ticks per second")
end)

vesk.on("mode", function(now, before)
    vesk.log("mode", before, "->", now)
end)
