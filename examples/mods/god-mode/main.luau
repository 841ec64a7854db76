-- Replaces the game's damage function: the game still runs, with less damage.
vesk.hook("player.hurt", function(original, amount)
    if not vesk.setting("enabled") then
        return original()
    end
    local scaled = math.floor(amount * vesk.setting("damage_percent") / 100)
    vesk.log("hit for", amount, "-> taking", scaled)
    return original(scaled)
end)

vesk.on("setting", function(key, value)
    vesk.log("setting", key, "is now", value)
end)
