local saved
vesk.hook("player.jump", function(original, ...)
    saved = original
    return original(...)
end)
vesk.on_frame(function()
    vesk.log(pcall(saved or print, 1, 2))
    vesk.log(pcall(vesk.hook, "player.hurt", print))
    vesk.log(pcall(vesk.on, "mode", print))
    vesk.log(pcall(vesk.on, "nope", print))
    vesk.log(pcall(vesk.hook, "missing.hook", print))
end)
