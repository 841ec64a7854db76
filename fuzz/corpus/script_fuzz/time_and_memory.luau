vesk.hook("player.hurt", function(original, amount)
    local ok = pcall(function() while true do end end)
    return original(amount)
end)
local keep = {}
vesk.on_frame(function()
    for i = 1, 100 do
        keep[#keep + 1] = string.rep("m", 10000)
    end
end)
vesk.after("game.tick", function()
    keep = {}
end)
