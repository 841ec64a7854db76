for _, name in {"vesk", "vesk.call", "vesk.draw", "vesk.pose", "vesk.save", "vesk.mobys", "vesk.struct",
                "vesk.events", "vesk.raycast", "vesk.out_f32", "vesk.unwound", "vesk.is_enemy", "vesk.pose.read",
                "vesk.struct_set", "vesk.pose.debug", "vesk.pose.follow", "vesk.ticks_per_second", "vesk.other",
                "player.health", "player.coins", "jump", "Player_Hurt", "nothing"} do
    vesk.log(name, vesk.has(name))
end
vesk.log(vesk.out_f32(0x100), vesk.out_f32(0x100, 2.5), vesk.out_f32(0x100), vesk.out_f32(nil))
vesk.log(pcall(vesk.out_f32, 2^40), pcall(vesk.out_f32, "x"), pcall(vesk.out_f32, -4))
vesk.hook("player.hurt", function(original, amount)
    local ok, err = pcall(original, "not a number")
    vesk.log("original refused:", ok, err)
    local first = original()
    local second = original(amount + 1, "ignored")
    return if vesk.unwound() then 0 else first + second
end)
vesk.log(vesk.hook("missing.hook", print), pcall(vesk.hook, "unknown.hook", print), pcall(vesk.hook, "player.jump", 5))
