local seen = 0
vesk.hook("player.jump", function(original, height, speed)
    local result = original(height * 2, speed)
    return result + 1
end)
vesk.before("player.hurt", function(amount)
    seen += amount
end)
vesk.after("game.tick", function()
    vesk.log("ticked", seen, vesk.unwound())
end)
vesk.hook("jump", function(original, ...)
    return original()
end)
